// The view list: adding (behind the progress dialog), selecting and removing views.
#include "app/MainWindow.h"

#include "alignment/ViewListItem.h"
#include "canvas/ScribbleArea.h"

#include <QListWidget>

// Placeholder bodies until the view list operations land.
void MainWindow::addImage() { }
void MainWindow::removeImage() { }
void MainWindow::addImageFinished() { }
void MainWindow::cancel() { }
void MainWindow::threadProgress(int) { }
void MainWindow::currentItemChanged(QListWidgetItem*, QListWidgetItem*) { }
bool MainWindow::alignmentBusy() const { return false; }

void MainWindow::clearViews()
{
    features.clear();
    viewList->clear();
}
