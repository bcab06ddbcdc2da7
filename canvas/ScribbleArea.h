#pragma once

#include "viewer/ImageViewer.h"

#include <QImage>
#include <QPolygon>

#include <memory>

#include "canvas/UndoStore.h"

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

    // Takes ownership of the new working image (or none when the document
    // closes) and drops the edit history.
    void setImage(QImage* image);
    // The view image is borrowed from its AlignedView.
    void setView(QImage* image, const QPolygon& outline);
    void setTool(AbstractTool* tool);
    void setZoom(float factor);
    // Shows the image as it was opened in place of the working image.
    void showOriginal(bool show);
    void restoreToolCursor(bool toolCursor);

    // The image the tools edit and the document saves, also while the
    // unedited image is on display.
    QImage* workingImage() const;
    QImage* maskImage() const { return mask.get(); }
    QImage* view() const { return viewImage; }
    const QPolygon& viewOutline() const { return outline; }
    QUndoStack* undo() const { return undoStack; }
    AbstractTool* currentTool() const { return tool; }
    bool isOriginalShown() const { return originalShown; }

    // A full copy of the working image for an undo step in progress. The
    // buffer given back with recycleSnapshot is reused, so an edit costs one
    // copy into warm memory instead of a fresh allocation of the whole image.
    // The first buffer is prepared in the background when an image is set.
    QImage takeSnapshot();
    void recycleSnapshot(QImage&& buffer);
    // The last snapshot went into an undo block: the next one's buffer is
    // prepared in the background.
    void snapshotKept();

    // Writes undo blocks off the interface thread.
    UndoStore* undoStore() const { return store.get(); }
    // Waits until every undo block handed over so far is stored, every
    // block read ahead is in memory and the snapshot buffer is prepared.
    void waitForBackgroundWork();

    // What became of an edit whose undo step could not be kept.
    enum class LostStep {
        Refused, // the tool did not start it: nothing changed
        Reverted, // its pixels were put back
        Kept, // nothing could put them back: the image stays changed
    };
    // Tells the status bar; a change that stays marks the document modified.
    void reportLostStep(LostStep what);

signals:
    void setWindowModified(bool modified);
    void ensureVisible(QPoint pos, QPoint globalPos);
    // Undo data or the unedited image had to be kept in memory; sent once.
    void temporaryFolderUnusable();
    // A word for the status bar.
    void statusMessage(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The unedited image when no temporary file can hold it.
    void keepOriginal(const QImage& image);
    // Keeps in memory, within the store's budget, the blocks that the steps
    // next to the current one need for their next undo or redo, nearest
    // first, and leaves the others on disk.
    void keepNearbyStepsInMemory();

    std::unique_ptr<UndoStore> store;
    std::unique_ptr<QTemporaryFile> originalStore;
    QImage originalInMemory;
    std::unique_ptr<QImage> swapImage;
    AbstractTool* tool = nullptr;
    bool originalShown = false;
    QUndoStack* undoStack;
    std::unique_ptr<QImage> mask;
    QImage* viewImage = nullptr;
    QPolygon outline;
    QImage spareSnapshot;
    std::unique_ptr<UndoStore::Buffer> preparedSnapshot;
    // Where the history stood, to tell which way the user went.
    int lastUndoIndex = 0;
};
