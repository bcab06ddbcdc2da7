// The view list: adding (behind the progress dialog), selecting and removing views.
#include "app/MainWindow.h"

#include "alignment/AddImageThread.h"
#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/OutlineRule.h"
#include "engine/files/ImageFile.h"
#include "app/OutcomeLabel.h"
#include "app/RemoveAllJob.h"
#include "canvas/AutoTool.h"
#include "canvas/BusyCursor.h"
#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/ReplacementEngine.h"
#include "canvas/ImageChangeCommand.h"
#include "dialogs/SliderSpinBox.h"
#include "alignment/ViewListItem.h"
#include "canvas/ScribbleArea.h"
#include "engine/threads/HandOff.h"

#include <QAction>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QStatusBar>
#include <QUndoStack>
#include <QSlider>

#include <memory>
#include <utility>

namespace {

// How long a result also shows at the status bar's ordinary end.
constexpr int resultMessageTimeout = 5000;

} // namespace

void MainWindow::addImage()
{
    if (alignmentBusy() || !scribbleArea->workingImage())
        return;
    const QString fileName = QFileDialog::getOpenFileName(this, tr("打开图像"), windowFilePath(),
                                                          ImageFile::readablePatterns());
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
    QString reason;
    image = ImageFile::read(fileName, &reason);
    if (image.isNull()) {
        pendingView.reset();
        showRefusal(false, tr("无法读取文件 %1。").arg(fileName), reason);
        return;
    }
    image = ImageFile::toPixelFormat(image);
    if (image.format() != mainImage->format()) {
        pendingView.reset();
        QMessageBox::warning(this, QString(), tr("图片必须具有相同的像素格式。"), QMessageBox::Ok);
        return;
    }

    pendingFileName = fileName;
    cancelRequested = false;
    setAlignmentRunning(true);
    progressDialog->reset();
    progressDialog->show();
    // The finished signal arrives while the thread is still winding down, and
    // start does nothing on a running thread.
    addImageThread->wait();
    addImageThread->start();
}

void MainWindow::addImageFiles(const QStringList& fileNames)
{
    queuedViews += fileNames;
    startQueuedView();
}

void MainWindow::startQueuedView()
{
    // A file that cannot be read or is refused has said so; the next one follows.
    while (!queuedViews.isEmpty() && !alignmentBusy()) {
        if (!scribbleArea->workingImage()) {
            queuedViews.clear();
            return;
        }
        addImageFile(queuedViews.takeFirst());
    }
}

void MainWindow::openCommandLine(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return;
    openFile(arguments.first());
    addImageFiles(arguments.mid(1));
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
    markTakeOver(addImageThread.get());
    if (pendingView) {
        auto* item = new ViewListItem(std::move(pendingView), pendingThumbnail, pendingFileName, pendingOutcome);
        viewList->insertItem(viewList->count(), item);
        const QString name = QFileInfo(pendingFileName).fileName();
        statusBar()->showMessage(name.isEmpty() ? item->outcomeText() : tr("%1：%2").arg(name, item->outcomeText()));
        if (viewList->count() == 1)
            viewList->setCurrentItem(item);
        if (item->outcome().aligned)
            updateConsensus();
    }
    pendingThumbnail = QImage();
    pendingOutcome = AlignmentOutcome();
    // A cancel stops the whole set, not just this view.
    if (cancelRequested) {
        queuedViews.clear();
        showResult(tr("已取消对齐"));
    } else {
        showAlignmentSummary();
    }
    progressDialog->reset();
    progressDialog->hide();
    setAlignmentRunning(false);
    // Otherwise indistinguishable from too few matches: the view is listed unaligned.
    const QString error = std::exchange(pendingError, QString());
    if (!error.isEmpty())
        QMessageBox::warning(this, QString(), tr("对齐图像时图像库出错：%1").arg(error), QMessageBox::Ok);
    startQueuedView();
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
    updateConsensus();
    if (outcomeLabel->kind() == OutcomeLabel::Kind::ViewSummary)
        showAlignmentSummary();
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
        // The dialog hides at a cancel while the worker runs on: whatever
        // would do nothing until it ends looks so.
        for (QAction* action : {closeAct, saveAsAct, copyAct, undoAct, redoAct})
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
        pendingError.clear();
    }
    queuedViews.clear();
    features.clear();
    replacementEngine->clear();
    // Clearing the list does not report a new current entry.
    scribbleArea->setView(nullptr, QPolygon());
    viewList->clear();
}

std::vector<std::unique_ptr<SceneView>> MainWindow::sceneViews() const
{
    std::vector<std::unique_ptr<SceneView>> views;
    for (int row = 0; row < viewList->count(); ++row) {
        const ViewListItem* item = ViewListItem::entryOf(viewList->item(row));
        const AlignedView* view = item ? item->view() : nullptr;
        const QImage* main = scribbleArea->workingImage();
        if (!view || !main || !item->outcome().aligned || !OutlineRule::check(view->outline, main->size()).usable())
            continue;
        views.push_back(SceneView::inMemory(view->image.get(), view->outline));
        views.back()->setName(QFileInfo(item->fileName()).fileName());
        views.back()->setClipped(view->clipped);
    }
    return views;
}

void MainWindow::updateConsensus()
{
    replacementEngine->setViews(sceneViews());
    if (scribbleArea->currentTool() == autoTool.get()) {
        BusyCursor busy;
        autoTool->findCandidates();
    }
}

void MainWindow::showAlignmentSummary()
{
    const int listed = viewList->count();
    if (listed == 0) {
        outcomeLabel->clearOutcome();
        return;
    }
    int aligned = 0;
    QStringList failed;
    for (int row = 0; row < listed; ++row) {
        const ViewListItem* item = ViewListItem::entryOf(viewList->item(row));
        if (!item)
            continue;
        if (item->outcome().aligned) {
            ++aligned;
            continue;
        }
        const QString name = QFileInfo(item->fileName()).fileName();
        failed << (name.isEmpty() ? item->outcomeText() : tr("%1：%2").arg(name, item->outcomeText()));
    }
    outcomeLabel->showOutcome(OutcomeLabel::Kind::ViewSummary, tr("%1 / %2 已对齐").arg(aligned).arg(listed),
                              failed.join(QLatin1Char('\n')));
}

void MainWindow::showResult(const QString& text)
{
    outcomeLabel->showOutcome(OutcomeLabel::Kind::Result, text);
    statusBar()->showMessage(text, resultMessageTimeout);
}

void MainWindow::removeAll()
{
    QImage* image = scribbleArea->workingImage();
    if (alignmentBusy() || !image)
        return;
    std::vector<std::unique_ptr<SceneView>> views = sceneViews();
    if (views.empty()) {
        statusBar()->showMessage(tr("没有已对齐的图像：请先添加同一场景的图像"), 5000);
        return;
    }
    setAlignmentRunning(true);
    removeAllDialog->reset();
    removeAllDialog->setValue(0);
    removeAllDialog->show();
    removeAllJob->start(image, std::move(views), ColorThreshold::fromSlider(thresholdBox->slider->value()));
}

void MainWindow::removeAllProgress(int percent)
{
    // After a cancel the dialog stays hidden; setting a value would show it again.
    if (!removeAllJob->cancelRequested() && removeAllDialog->isVisible())
        removeAllDialog->setValue(percent);
}

void MainWindow::removeAllFinished()
{
    removeAllDialog->reset();
    removeAllDialog->hide();
    setAlignmentRunning(false);
    const ReplacementEngine::Removal& removal = removeAllJob->result();
    const QString error = removeAllJob->errorString();
    if (!error.isEmpty()) {
        QMessageBox::warning(this, QString(), tr("无法移除对象：%1").arg(error), QMessageBox::Ok);
        return;
    }
    // The plan was made without touching the image: a cancel up to here changes nothing.
    if (removeAllJob->cancelRequested() || removal.cancelled) {
        showResult(tr("已取消全部移除，照片没有改变"));
        return;
    }
    QImage* image = scribbleArea->workingImage();
    if (removal.patches.isEmpty() || !image) {
        showResult(tr("没有找到要移除的对象"));
        return;
    }

    BusyCursor busy;
    auto change = std::make_unique<ImageChangeCommand>(scribbleArea);
    if (!change->canRecord()) {
        scribbleArea->reportLostStep(ScribbleArea::LostStep::Refused);
        return;
    }
    QRect changed;
    qint64 changedPixels = 0;
    for (const ReplacementPatch& patch : removal.patches) {
        changed |= patch.rect;
        changedPixels += patch.apply(image);
    }
    if (changedPixels == 0) {
        // No step for an edit that changes nothing, and the document stays as it was.
        change->discard();
        showResult(tr("没有找到要移除的对象"));
        return;
    }
    // Not kept for undo (no memory): setRect has put the pixels back and said so.
    if (!change->setRect(changed & image->rect()))
        return;
    // As an automatic click: the candidates follow the pixels both ways.
    autoTool->pushStep(std::move(change));
    showResult(tr("已移除 %1 个对象").arg(removal.patches.size()));
}
