// The document: open, save, close, clipboard, drag and drop.
#include "app/MainWindow.h"

#include "alignment/AddImageThread.h"
#include "app/RemoveAllJob.h"
#include "engine/pixels/ColorThreshold.h"
#include "engine/files/ExifBlock.h"
#include "engine/files/ImageFile.h"
#include "app/OutcomeLabel.h"
#include "app/SaveFilters.h"
#include "canvas/BusyCursor.h"
#include "canvas/ScribbleArea.h"
#include "dialogs/QualityDlg.h"
#include "dialogs/SliderSpinBox.h"
#include "engine/threads/HandOff.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUrl>

#include <memory>
#include <optional>

namespace {

// Yields an empty string when the platform reports no pictures folder, because value(0) tolerates
// an empty list where first() would not.
QString picturesFolder()
{
    return QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);
}

} // namespace

void MainWindow::open()
{
    if (alignmentBusy())
        return;
    const QString fileName = QFileDialog::getOpenFileName(this, tr("打开图像"), windowFilePath(),
                                                          ImageFile::readablePatterns());
    if (!fileName.isEmpty())
        openFile(fileName);
}

// The old document is closed before the new file is read, so a file that cannot be read leaves an
// empty window. The busy test has to come first, since closing clears the views while a worker may
// still be using them.
void MainWindow::openFile(const QString& fileName)
{
    if (alignmentBusy() || !closeDocument())
        return;

    // A camera's photo takes seconds to read and install; the message about
    // a file that cannot be read gets the normal cursor again.
    std::optional<BusyCursor> busy(std::in_place);
    // The reader refuses pictures that claim more pixels than memory or the
    // file could hold before it allocates them.
    QString reason;
    auto image = std::make_unique<QImage>(ImageFile::read(fileName, &reason));
    if (image->isNull()) {
        busy.reset();
        showRefusal(true, tr("无法读取文件 %1。").arg(fileName), reason);
        return;
    }
    setCurrentFile(fileName);
    // Has to follow closeDocument, which clears exifData. The block is kept until saveFile writes
    // it into the saved picture.
    exifData = ExifBlock::read(fileName);
    setManualMode();
    installImage(image.release());
}

void MainWindow::showRefusal(bool critical, const QString& text, const QString& reason)
{
    // The engine's reasons are clauses ("it is a folder"); under the message
    // they stand as a sentence of their own.
    QString sentence = reason;
    // For example, "it is a folder" becomes "It is a folder" and then gets its full stop from the
    // translated pattern. An empty reason stays empty, without a lone full stop.
    if (!sentence.isEmpty()) {
        sentence[0] = sentence.at(0).toUpper();
        sentence = tr("%1。").arg(sentence);
    }
    QMessageBox box(critical ? QMessageBox::Critical : QMessageBox::Warning, QString(), text, QMessageBox::Ok, this);
    box.setInformativeText(sentence);
    box.exec();
}

// Takes ownership of image; null is ignored and leaves the document as it was. Callers close the
// previous document first, as nothing here asks about unsaved changes or clears old views.
void MainWindow::installImage(QImage* image)
{
    if (!image)
        return;
    std::unique_ptr<QImage> owned(image);
    // Palette, greyscale, 24-bit and 16-bit-per-channel pictures become 32-bit
    // for the pixel routines; a palette is restored on saving.
    *owned = ImageFile::toEditable(*owned, &wasIndexed8);

    // Read now because owned is null once release() has handed the picture to the canvas.
    const int width = owned->width();
    scribbleArea->setImage(owned.release());
    scribbleArea->setZoom(1.0f);
    updateActions();
    // Integer division: a picture 4000 pixels wide gives 200, one 1999 wide gives 99.
    if (autoAdjustMarkerSize)
        markerSizeBox->slider->setValue(width / 20);
    thresholdBox->slider->setValue(ColorThreshold::defaultValue);
    zoomToFit();
    statusBar()->showMessage(tr("文件加载"), 2000);
}

// An empty name means a document without a file: the path becomes the pictures folder, where the
// open and save dialogs then start. Either way the window counts as unmodified afterwards.
void MainWindow::setCurrentFile(const QString& fileName)
{
    setWindowModified(false);
    if (fileName.isEmpty()) {
        setWindowFilePath(picturesFolder());
        return;
    }
    // canonicalFilePath() is empty for a file that does not exist, hence the absolute path as a
    // fallback.
    const QString canonical = QFileInfo(fileName).canonicalFilePath();
    setWindowFilePath(canonical.isEmpty() ? QFileInfo(fileName).absoluteFilePath() : canonical);
}

void MainWindow::closeImage()
{
    if (alignmentBusy())
        return;
    closeDocument();
}

// Nothing is touched until maybeSave agrees, so a cancelled question keeps the document whole.
// Clearing the metadata and the palette flag matters for a pasted picture, which would otherwise
// be saved with those of the file before it.
bool MainWindow::closeDocument()
{
    if (!maybeSave())
        return false;
    scribbleArea->setImage(nullptr);
    clearViews();
    outcomeLabel->clearOutcome();
    exifData.clear();
    wasIndexed8 = false;
    setCurrentFile(QString());
    updateActions();
    scribbleArea->setZoom(1.0f);
    centerView();
    return true;
}

// True means the caller may discard the document. Buttons count from 0: yes gives saveAs's result,
// so a cancelled file dialog or a failed write also keeps the document; no (1) gives true; cancel
// (2), also the Escape button, gives false.
bool MainWindow::maybeSave()
{
    if (!isWindowModified())
        return true;
    const int answer = QMessageBox::question(this, QString(), tr("该图像已被修改。\n你要保存更改吗?"), tr("是"),
                                             tr("否"), tr("取消"), 0, 2);
    if (answer == 0)
        return saveAs();
    return answer != 2;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    writeSettings();
    if (alignmentBusy()) {
        // The worker reads the window's members: stop it and let its result
        // arrive before the window may go. It polls the cancel flag, so this
        // is short.
        cancelRequested = true;
        addImageThread->wait();
        markTakeOver(addImageThread.get());
        removeAllJob->cancel();
        removeAllJob->wait();
        fillTool->stop();
        // The workers' results wait as queued calls in the event queue. Delivering them here runs
        // the finishing slots, which end the busy state tested next.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(removeAllJob.get(), QEvent::MetaCall);
        if (alignmentBusy()) {
            event->ignore();
            return;
        }
    }
    // Asked after the work has ended, because saveAs returns false while busy and a "yes" could
    // then never close the window.
    if (maybeSave())
        event->accept();
    else
        event->ignore();
}

bool MainWindow::saveAs()
{
    if (alignmentBusy() || !scribbleArea->workingImage())
        return false;
    // Passed in as the preselected filter and overwritten by the dialog with the user's choice.
    QString selectedFilter = SaveFilters::preselected(windowFilePath());
    const QString fileName = QFileDialog::getSaveFileName(this, tr("另存为"), windowFilePath(),
                                                          SaveFilters::all().join(QStringLiteral(";;")),
                                                          &selectedFilter);
    if (fileName.isEmpty())
        return false;
    if (selectedFilter == SaveFilters::jpeg()) {
        if (qualityDlg->exec() != QDialog::Accepted)
            return false;
        defaultQuality = qualityDlg->slider->value();
    }
    // Other formats skip the quality dialog and pass on the value its slider already holds.
    return saveFile(fileName, qualityDlg->slider->value());
}

bool MainWindow::saveFile(const QString& fileName, int quality)
{
    const QImage* working = scribbleArea->workingImage();
    QString reason;
    // The null test must stand first, as forSaving dereferences working. A failure leaves the file
    // name and the modified mark unchanged, so closing still asks.
    if (!working
        || !ImageFile::save(ImageFile::forSaving(*working, wasIndexed8), fileName, quality, exifData, &reason)) {
        showRefusal(false, tr("无法写入文件 %1。").arg(fileName), reason);
        return false;
    }
    setCurrentFile(fileName);
    statusBar()->showMessage(tr("文件己保存"), 2000);
    return true;
}

void MainWindow::copyToClipboard()
{
    if (alignmentBusy())
        return;
    if (const QImage* image = scribbleArea->workingImage())
        QApplication::clipboard()->setImage(*image, QClipboard::Clipboard);
}

// As with openFile, the document is closed first, so a clipboard without a picture leaves the
// window empty. No file name is set: the pasted picture keeps the pictures folder that
// closeDocument put there.
void MainWindow::openFromClipboard()
{
    if (alignmentBusy() || !closeDocument())
        return;
    auto image = std::make_unique<QImage>(QApplication::clipboard()->image(QClipboard::Clipboard));
    if (image->isNull()) {
        QMessageBox::critical(this, QString(), tr("无法从剪贴板中读取图像。"));
        return;
    }
    setManualMode();
    installImage(image.release());
}

// Accepts whatever is dragged in; dropEvent looks at the content.
void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (alignmentBusy())
        return;
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    event->acceptProposedAction();
    // Of several dropped files the first is opened. toLocalFile() is empty for a web address,
    // which is therefore ignored.
    const QString fileName = urls.first().toLocalFile();
    if (!fileName.isEmpty())
        openFile(fileName);
}
