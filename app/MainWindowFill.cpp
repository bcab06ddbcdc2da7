// The fill stroke's removal, which keeps the document busy like 全部移除,
// and what the window says when an edit changes nothing.
#include "app/MainWindow.h"

#include "canvas/FillTool.h"

#include <QProgressDialog>
#include <QStatusBar>

namespace {

constexpr int messageTimeout = 5000;
// Strokes above 1 % of a 24-megapixel photo show their progress and can be
// cancelled; smaller ones are quick enough for the busy cursor alone.
constexpr qint64 fillProgressPixels = 240000;

} // namespace

void MainWindow::fillStarted(qint64 paintedPixels)
{
    // The worker reads the photo and the views until fillFinished.
    setAlignmentRunning(true);
    if (paintedPixels > fillProgressPixels) {
        fillDialog->reset();
        fillDialog->setValue(0);
        fillDialog->show();
    }
}

void MainWindow::fillProgress(int percent)
{
    // After a cancel the dialog stays hidden; setting a value would show it again.
    if (fillTool->isFilling() && fillDialog->isVisible() && !fillDialog->wasCanceled())
        fillDialog->setValue(percent);
}

void MainWindow::fillFinished(const FillTool::Result& result)
{
    fillDialog->reset();
    fillDialog->hide();
    setAlignmentRunning(false);
    switch (result.outcome) {
    case FillTool::Outcome::Filled:
        statusBar()->showMessage(result.fromViews > 0
                                     ? tr("已移除涂抹的区域：%1 个像素取自其他图像，%2 个由周围生成")
                                           .arg(result.fromViews)
                                           .arg(result.synthesised)
                                     : tr("已移除涂抹的区域：由照片自身的周围生成"),
                                 messageTimeout);
        break;
    case FillTool::Outcome::Unchanged:
        statusBar()->showMessage(tr("填充没有改变任何像素"), messageTimeout);
        break;
    case FillTool::Outcome::Cancelled:
        showResult(tr("已取消填充，照片没有改变"));
        break;
    case FillTool::Outcome::NoSource:
        statusBar()->showMessage(tr("涂抹的区域覆盖了整张照片，没有可用来填充的像素：照片没有改变"), messageTimeout);
        break;
    case FillTool::Outcome::Failed:
        statusBar()->showMessage(tr("无法填充（%1）：照片没有改变").arg(result.error), messageTimeout);
        break;
    case FillTool::Outcome::NotRecorded:
        break; // the canvas has said so
    }
}

void MainWindow::showToolHint(AbstractTool::Hint why)
{
    QString text;
    switch (why) {
    case AbstractTool::Hint::NoView:
        text = tr("没有可以取像素的图像：请添加同一场景的图像，或在%1模式下涂抹要移除的东西").arg(fillModeName());
        break;
    case AbstractTool::Hint::SamePixels:
        text = tr("所选图像在这里与照片相同，没有改变任何像素：要移除这里的东西，请在%1模式下涂抹").arg(fillModeName());
        break;
    case AbstractTool::Hint::NothingOutlined:
        text = tr("这里没有标出的区域：照片与所选图像在此处相同，点击不会改变任何东西。要移除这里的东西，请在%1模式下涂抹")
                   .arg(fillModeName());
        break;
    case AbstractTool::Hint::Undecided:
        text = tr("无法判断是哪张照片在这里有对象：请在手动模式下从所选图像取像素，或在%1模式下涂抹").arg(fillModeName());
        break;
    }
    statusBar()->showMessage(text, messageTimeout);
}
