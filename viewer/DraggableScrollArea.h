#pragma once

#include <QPoint>
#include <QScrollArea>

// The scroll area around the canvas: a middle-button drag pans the content.
class DraggableScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit DraggableScrollArea(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint lastPos;
    bool dragging = false;
};
