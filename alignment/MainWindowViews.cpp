// The view list: adding (behind the progress dialog), selecting and removing views.
#include "app/MainWindow.h"

#include "alignment/AddImageThread.h"
#include "alignment/AlignmentPipeline.h"
#include "app/ImageFile.h"
#include "alignment/ViewListItem.h"
#include "canvas/ScribbleArea.h"

#include <QAction>
#include <QDockWidget>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QUndoStack>

void MainWindow::addImage()
{
    if (alignmentBusy() || !scribbleArea->workingImage())
        return;
    const QString fileName = QFileDialog::getOpenFileName(this, tr("打开图像"), windowFilePath(),
                                                          QStringLiteral("*.jpg *.jpeg *.bmp *.png *.tif *.tiff"));
    if (fileName.isEmpty())
        return;
    addImageFile(fileName);
}

void MainWindow::addImageFile(const QString& fileName)
{
    const QImage* mainImage = scribbleArea->workingImage();
    if (alignmentBusy() || !mainImage)
        return;

    pendingView = std::make_unique<AlignedView>();
    QImage& image = *pendingView->image;
    image = ImageFile::read(fileName);
    if (image.isNull()) {
        pendingView.reset();
        QMessageBox::warning(this, QString(), tr("无法读取文件 %1。").arg(fileName), QMessageBox::Ok);
        return;
    }
    image = ImageFile::toPixelFormat(image);
    if (image.format() != mainImage->format()) {
        pendingView.reset();
        QMessageBox::warning(this, QString(), tr("图片必须具有相同的像素格式。"), QMessageBox::Ok);
        return;
    }

    cancelRequested = false;
    setAlignmentRunning(true);
    progressDialog->reset();
    progressDialog->show();
    addImageThread->start();
}

void MainWindow::threadProgress(int percent)
{
    // After a cancel the dialog stays hidden; setting a value would show it again.
    if (aligning && !cancelRequested)
        progressDialog->setValue(percent);
}

void MainWindow::cancel()
{
    // The worker stops at its next checkpoint; until addImageFinished the
    // commands stay inert although the dialog is already hidden.
    cancelRequested = true;
}

void MainWindow::addImageFinished()
{
    if (pendingView) {
        const QPixmap thumbnail = QPixmap::fromImage(pendingThumbnail);
        QIcon icon(thumbnail);
        // The toolkit tints a selected entry's icon with the highlight colour;
        // the current view's thumbnail keeps the photograph's own colours.
        icon.addPixmap(thumbnail, QIcon::Selected);
        auto* item = new ViewListItem(std::move(pendingView), icon);
        viewList->insertItem(viewList->count(), item);
        if (viewList->count() == 1)
            viewList->setCurrentItem(item);
    }
    pendingThumbnail = QImage();
    progressDialog->reset();
    progressDialog->hide();
    setAlignmentRunning(false);
}

void MainWindow::currentItemChanged(QListWidgetItem* current, QListWidgetItem*)
{
    AlignedView* view = ViewListItem::viewOf(current);
    if (!view) {
        scribbleArea->setView(nullptr, QPolygon());
        return;
    }
    scribbleArea->setView(view->image.get(), AlignmentPipeline::integerOutline(view->outline));
}

void MainWindow::removeImage()
{
    if (alignmentBusy())
        return;
    QListWidgetItem* current = viewList->currentItem();
    if (!current)
        return;
    // The entry before becomes current (the one after when the first goes),
    // so the canvas has its new view before this one is destroyed. The list
    // itself would pick the one after in single-selection mode.
    const int row = viewList->row(current);
    const int count = viewList->count();
    if (count == 1)
        viewList->setCurrentItem(nullptr);
    else
        viewList->setCurrentRow(row > 0 ? row - 1 : row + 1);
    std::unique_ptr<QListWidgetItem> taken(viewList->takeItem(row));
}

bool MainWindow::alignmentBusy() const
{
    return aligning;
}

void MainWindow::setAlignmentRunning(bool running)
{
    aligning = running;
    centralWidget()->setEnabled(!running);
    sidePanel->widget()->setEnabled(!running);
    for (QAction* action : {openAct, pasteAct})
        action->setEnabled(!running);
    if (running) {
        for (QAction* action : {closeAct, undoAct, redoAct})
            action->setEnabled(false);
    } else {
        updateActions();
        undoAct->setEnabled(scribbleArea->undo()->canUndo());
        redoAct->setEnabled(scribbleArea->undo()->canRedo());
    }
}

void MainWindow::clearViews()
{
    if (aligning) {
        // The worker uses the cache: stop it before the scene goes, and
        // leave addImageFinished nothing of the old document to list.
        cancelRequested = true;
        addImageThread->wait();
        pendingView.reset();
    }
    features.clear();
    // Clearing the list does not report a new current entry.
    scribbleArea->setView(nullptr, QPolygon());
    viewList->clear();
}
