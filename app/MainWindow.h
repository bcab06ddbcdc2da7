#pragma once

#include "engine/alignment/AlignedView.h"
#include "alignment/ViewListItem.h"
#include "canvas/AbstractTool.h"
#include "canvas/FillTool.h"

#include <QImage>
#include <QMainWindow>
#include <QStringList>

#include <exiv2/exiv2.hpp>

#include <atomic>
#include <memory>
#include <vector>

class AboutDlg;
class AddImageThread;
class AutoTool;
class ReplacementEngine;
class SceneView;
class DraggableScrollArea;
class MarkerTool;
class OutcomeLabel;
class QualityDlg;
class RemoveAllJob;
class QDockWidget;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QProgressDialog;
class QPushButton;
class QStackedWidget;
class QToolBar;
class QToolButton;
class ScribbleArea;
class SettingsDlg;
class SliderSpinBox;

// The program's only window: it owns the canvas, the tools, the side panel
// with the views, the dialogs and the alignment worker, and holds the commands.
class MainWindow : public QMainWindow {
    Q_OBJECT
    friend class AddImageThread;
    friend class EndToEndTest;
    friend class MainWindowTest;
    friend class ViewListTest;
    friend class ViewOutcomeTest;
    friend class WindowGeometryTest;
    friend class RemoveAllTest;
    friend class MultiViewTest;
    friend class OutcomeTest;
    friend class FitHoldsTest;
    friend class SettingsMigrationTest;
    friend class FillModeTest;
    friend class EmptyStepTest;

public:
    MainWindow();
    ~MainWindow() override;

    void readSettings();
    void writeSettings();

    void openFile(const QString& fileName);
    void installImage(QImage* image);
    bool maybeSave();
    bool saveFile(const QString& fileName, int quality);
    void setCurrentFile(const QString& fileName);

    void updateActions();
    void centerView();
    void clearViews();
    // Adds the files as views, in order, each aligned as if added through the
    // panel; a file starts once the one before it has been listed.
    void addImageFiles(const QStringList& fileNames);
    // The program's arguments after its name: the main image, then views.
    void openCommandLine(const QStringList& arguments);
    // Shows the window as the program starts (maximized when it was closed
    // so) and opens the arguments as openCommandLine does once the window
    // has been drawn on screen.
    void startUp(const QStringList& arguments);

signals:
    void progress(int percent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void open();
    bool saveAs();
    void closeImage();
    void zoomIn();
    void zoomOut();
    void normalSize();
    void zoomToFit();
    void addImage();
    void removeImage();
    void about();
    void help();
    void settings();
    void viewOriginal();
    void hideOriginal();
    void zoomFactorChanged(float factor);
    void setManualMode();
    void setAutoMode();
    void setFillMode();
    void copyToClipboard();
    void openFromClipboard();
    void increaseMarkerSize();
    void decreaseMarkerSize();
    void addImageFinished();
    void cancel();
    void threadProgress(int percent);
    void currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void ensureVisible(QPoint pos, QPoint globalPos);
    // Removes every object the aligned views show, as tandrel-clean does, in
    // one undo step.
    void removeAll();
    void removeAllProgress(int percent);
    void removeAllFinished();
    // The fill stroke's removal: the document waits for it like for 全部移除.
    void fillStarted(qint64 paintedPixels);
    void fillProgress(int percent);
    void fillFinished(const FillTool::Result& result);
    // Why an edit changed nothing, and what would.
    void showToolHint(AbstractTool::Hint why);

private:
    void createActions();
    void createMenus();
    void createToolBars();
    void createSidePanel();
    QWidget* createModeButtons();
    QWidget* createManualPage();
    QWidget* createAutoPage();
    QWidget* createFillPage();
    // The "[" and "]" keys, live while page is shown.
    void addMarkerSizeKeys(QWidget* page);
    // The marker size control sits on the page of the mode that paints.
    void showMarkerSizeOn(int page);
    QProgressDialog* createProgressDialog(const QString& label);
    // "填充 (F)": the fill mode's name and key, for hints.
    QString fillModeName() const;
    // The zoom commands as the zoom factor allows them; the fitted state is
    // the zoom's own and stays as it is.
    void updateZoomActions(float factor);
    // The close procedure; false when the user kept the document.
    bool closeDocument();
    // True while a view is being aligned: document and view commands wait.
    bool alignmentBusy() const;
    // Loads a chosen view file, checks it and starts its alignment.
    void addImageFile(const QString& fileName);
    // Keeps the document and view commands inert while a view is aligned.
    void setAlignmentRunning(bool running);
    void startQueuedView();
    // The aligned views as the replacement engine reads them, named by their files.
    std::vector<std::unique_ptr<SceneView>> sceneViews() const;
    // Hands the replacement engine the views after they changed.
    void updateConsensus();
    // "N / M 已对齐" for the listed views in the outcome label, the ones that
    // failed named in its tool tip; nothing without views.
    void showAlignmentSummary();
    // An edit's or a cancel's result, kept in the outcome label.
    void showResult(const QString& text);
    // A box saying what could not be done, with the reason below it when known.
    void showRefusal(bool critical, const QString& text, const QString& reason);
    // A size that suits the screen, for a first start or an unreadable store.
    void fitToScreen();
    // openCommandLine with the arguments startUp kept for after the first expose.
    void openStartUpArguments();

    ScribbleArea* scribbleArea;
    DraggableScrollArea* scrollArea;
    std::unique_ptr<MarkerTool> markerTool;
    std::unique_ptr<AutoTool> autoTool;
    std::unique_ptr<FillTool> fillTool;
    std::unique_ptr<ReplacementEngine> replacementEngine;
    SliderSpinBox* markerSizeBox;
    SliderSpinBox* thresholdBox;
    QDockWidget* sidePanel;
    QStackedWidget* modePages;
    QPushButton* manualModeButton;
    QPushButton* autoModeButton;
    QPushButton* fillModeButton;
    QPushButton* addImageButton;
    QPushButton* removeImageButton;
    QPushButton* removeAllButton;
    QToolButton* viewOriginalButton;
    QListWidget* viewList;
    QProgressDialog* progressDialog;
    QProgressDialog* removeAllDialog;
    QProgressDialog* fillDialog;
    OutcomeLabel* outcomeLabel;
    std::unique_ptr<RemoveAllJob> removeAllJob;
    std::unique_ptr<AddImageThread> addImageThread;
    AboutDlg* aboutDlg;
    SettingsDlg* settingsDlg;
    QualityDlg* qualityDlg;

    // True from zoomToFit until the user zooms otherwise (a zoom command, the
    // wheel, normal size): resizing the window then keeps the image fitted.
    // Changes of the views or of the pixels leave it so.
    bool zoomFitted = false;
    bool fitting = false;

    int defaultQuality = 80;
    bool autoAdjustMarkerSize = true;
    QString locale;

    QMenu* fileMenu;
    QMenu* editMenu;
    QMenu* viewMenu;
    QMenu* helpMenu;
    QToolBar* fileToolBar;
    QToolBar* editToolBar;
    QToolBar* viewToolBar;
    QToolBar* helpToolBar;

    QAction* openAct;
    QAction* saveAsAct;
    QAction* closeAct;
    QAction* exitAct;
    QAction* undoAct;
    QAction* redoAct;
    QAction* zoomInAct;
    QAction* zoomOutAct;
    QAction* normalSizeAct;
    QAction* zoomToFitAct;
    QAction* aboutAct;
    QAction* helpAct;
    QAction* settingsAct;
    QAction* copyAct;
    QAction* pasteAct;

    // The document.
    Exiv2::ExifData exifData;
    bool wasIndexed8 = false;

    // The scene: the view being aligned and the main image's feature cache.
    std::unique_ptr<AlignedView> pendingView;
    QImage pendingThumbnail;
    QString pendingFileName;
    AlignmentOutcome pendingOutcome;
    // The image library's reason when the worker's alignment failed.
    QString pendingError;
    FeatureCache features;
    std::atomic<bool> cancelRequested{false};
    // From starting the worker until addImageFinished has run.
    bool aligning = false;
    // Views given together that wait for the one before them.
    QStringList queuedViews;
    // The program's arguments, until the window is first exposed.
    QStringList startUpArguments;
};
