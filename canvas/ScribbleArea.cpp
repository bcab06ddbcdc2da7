#include "canvas/ScribbleArea.h"

#include "canvas/AbstractTool.h"

#include <QMouseEvent>
#include <QTemporaryFile>
#include <QUndoStack>

// Placeholder until the canvas lands: shows the image and drives the tool.
ScribbleArea::ScribbleArea(QWidget* parent)
    : ImageViewer(parent)
    , undoStack(new QUndoStack(this))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_StaticContents);
    setFocusPolicy(Qt::StrongFocus);
}

ScribbleArea::~ScribbleArea() = default;

void ScribbleArea::setImage(QImage* image)
{
    ImageViewer::setImage(image);
    undoStack->clear();
    if (tool)
        tool->imagesChanged();
    update();
}

void ScribbleArea::setView(QImage* image, const QPolygon& newOutline)
{
    viewImage = image;
    outline = newOutline;
    if (tool)
        tool->imagesChanged();
    update();
}

void ScribbleArea::setTool(AbstractTool* newTool)
{
    tool = newTool;
    tool->activate();
    tool->updateCursor();
}

void ScribbleArea::setZoom(float factor)
{
    setZoomFactor(factor);
    if (tool)
        tool->updateCursor();
}

void ScribbleArea::showOriginal(bool show)
{
    originalShown = show;
    update();
}

void ScribbleArea::restoreToolCursor(bool toolCursor)
{
    if (toolCursor && tool)
        tool->updateCursor();
    else
        unsetCursor();
}

void ScribbleArea::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }
void ScribbleArea::mouseMoveEvent(QMouseEvent* event) { QWidget::mouseMoveEvent(event); }
void ScribbleArea::mouseReleaseEvent(QMouseEvent* event) { QWidget::mouseReleaseEvent(event); }
void ScribbleArea::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }
void ScribbleArea::wheelEvent(QWheelEvent*) { }
void ScribbleArea::paintEvent(QPaintEvent* event) { ImageViewer::paintEvent(event); }
void ScribbleArea::resizeEvent(QResizeEvent* event) { ImageViewer::resizeEvent(event); }
