#pragma once

#include "viewer/ImageViewer.h"

#include <QPolygon>

#include <memory>

class AbstractTool;
class QTemporaryFile;
class QUndoStack;

// The editing canvas: the working image (the viewer's image), the mask of the
// edit in progress, the selected view and the unedited image kept on disk.
class ScribbleArea : public ImageViewer {
    Q_OBJECT
public:
    explicit ScribbleArea(QWidget* parent = nullptr);
    ~ScribbleArea() override;

    // Takes ownership of the new working image (or none when the document closes).
    void setImage(QImage* image);
    // The view image is borrowed from its AlignedView.
    void setView(QImage* image, const QPolygon& outline);
    void setTool(AbstractTool* tool);
    void setZoom(float factor);
    void showOriginal(bool show);
    void restoreToolCursor(bool toolCursor);

    QImage* workingImage() const { return currentImage(); }
    QImage* maskImage() const { return mask.get(); }
    QImage* view() const { return viewImage; }
    const QPolygon& viewOutline() const { return outline; }
    QUndoStack* undo() const { return undoStack; }
    AbstractTool* currentTool() const { return tool; }
    bool isOriginalShown() const { return originalShown; }

signals:
    void setWindowModified(bool modified);
    void ensureVisible(QPoint pos, QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<QTemporaryFile> originalStore;
    std::unique_ptr<QImage> swapImage;
    AbstractTool* tool = nullptr;
    bool originalShown = false;
    QUndoStack* undoStack;
    std::unique_ptr<QImage> mask;
    QImage* viewImage = nullptr;
    QPolygon outline;
};
