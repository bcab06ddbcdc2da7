// The document: open, save, close, clipboard, drag and drop.
#include "app/MainWindow.h"

#include "canvas/MarkerTool.h"
#include "canvas/ScribbleArea.h"
#include "dialogs/SliderSpinBox.h"

#include <QCloseEvent>
#include <QSlider>
#include <QStatusBar>

// Placeholder bodies until the document operations land.
void MainWindow::open() { }
bool MainWindow::saveAs() { return false; }
void MainWindow::closeImage() { closeDocument(); }
void MainWindow::copyToClipboard() { }
void MainWindow::openFromClipboard() { }
void MainWindow::openFile(const QString&) { }
bool MainWindow::maybeSave() { return true; }
bool MainWindow::saveFile(const QString&, int) { return false; }
QString MainWindow::preselectedSaveFilter(const QString&) { return {}; }

void MainWindow::setCurrentFile(const QString&)
{
    setWindowModified(false);
}

void MainWindow::installImage(QImage* image)
{
    if (!image)
        return;
    scribbleArea->setImage(image);
    scribbleArea->setZoom(1.0f);
    updateActions();
    if (autoAdjustMarkerSize)
        markerSizeBox->slider->setValue(image->width() / 20);
    thresholdBox->slider->setValue(30);
    zoomToFit();
    statusBar()->showMessage(tr("文件加载"), 2000);
}

bool MainWindow::closeDocument()
{
    if (!maybeSave())
        return false;
    scribbleArea->setImage(nullptr);
    clearViews();
    updateActions();
    scribbleArea->setZoom(1.0f);
    centerView();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    writeSettings();
    if (maybeSave())
        event->accept();
    else
        event->ignore();
}

void MainWindow::dragEnterEvent(QDragEnterEvent*) { }
void MainWindow::dropEvent(QDropEvent*) { }
