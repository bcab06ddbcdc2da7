/*
 * Builds the main window and connects its parts: the canvas with its three tools, the background
 * jobs with their progress dialogs, and the side panel with the views and mode pages. Commands
 * arrive as actions or button clicks and are mostly passed on to the canvas, which signals zoom
 * changes and messages back. Switching the mode exchanges the canvas's tool and the visible page
 * together. Two pieces of state steer later events: zoomFitted makes a resize fit the photo again,
 * and startUpArguments holds the command line until the window is drawn.
 */
#include "app/MainWindow.h"

#include "app/OutcomeLabel.h"
#include "app/SettingsMigration.h"
#include "app/UserGuide.h"
#include "alignment/AddImageThread.h"
#include "app/RemoveAllJob.h"
#include "canvas/AutoTool.h"
#include "canvas/FillTool.h"
#include "engine/replacement/ReplacementEngine.h"
#include "canvas/MarkerTool.h"
#include "canvas/ScribbleArea.h"
#include "dialogs/AboutDlg.h"
#include "dialogs/QualityDlg.h"
#include "dialogs/SettingsDlg.h"
#include "dialogs/SliderSpinBox.h"
#include "viewer/DraggableScrollArea.h"
#include "engine/threads/HandOff.h"

#include <QApplication>
#include <QCheckBox>
#include <QDataStream>
#include <QDesktopServices>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <initializer_list>
#include <utility>

namespace {

// Pages of the usage guide that comes with the program.
const char* const tutorialPage = "tutorial.html";
const char* const helpPage = "index.html";
// Added to the factor, not multiplied: 1.0 goes to 1.12 and then to 1.24.
constexpr double zoomStep = 0.12;
constexpr int markerSizeStep = 10;
// The pages of the modes in the side panel.
constexpr int manualPage = 0;
// These numbers are indexes into the page stack, so they must follow the order in which
// createSidePanel adds the pages.
constexpr int autoPage = 1;
constexpr int fillPage = 2;
// The fill mode's key: free, and the first letter of its English name.
const QKeySequence fillModeKey(Qt::Key_F);

// Without a second picture the toolkit derives the greyed look from the normal one.
QIcon iconWithDisabled(const QString& normal, const QString& disabled = QString())
{
    QIcon icon(normal);
    if (!disabled.isEmpty())
        icon.addFile(disabled, QSize(), QIcon::Disabled, QIcon::Off);
    return icon;
}

// Takes the first of the folders the platform lists; empty when it lists none.
QString picturesFolder()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    return locations.isEmpty() ? QString() : locations.first();
}

// restoreGeometry takes a truncated record for a window of no size: check
// that the stored record holds a real frame and normal geometry first.
bool plausibleGeometry(const QByteArray& geometry)
{
    // Reads only the head of the record, in the order saveGeometry writes it. A record that is
    // empty or too short sets the stream's status to an error, so a first run is refused here too.
    QDataStream stream(geometry);
    // The record is always written in this stream version, whichever toolkit version runs; another
    // setting could read the fields differently.
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal;
    stream >> magic >> major >> minor >> frame >> normal;
    return stream.status() == QDataStream::Ok && magic == 0x1D9D0CB && frame.isValid() && normal.isValid();
}

} // namespace

MainWindow::MainWindow()
    : QMainWindow(nullptr)
{
    // Suppresses the main window's standard popup, through which tool bars and the side panel
    // could be switched off.
    setContextMenuPolicy(Qt::NoContextMenu);

    scribbleArea = new ScribbleArea;
    scribbleArea->setBackgroundRole(QPalette::Base);
    // The canvas's size hint plays no part in the layout; the scroll area sizes it instead.
    scribbleArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    markerTool = std::make_unique<MarkerTool>(scribbleArea);
    autoTool = std::make_unique<AutoTool>(scribbleArea);
    fillTool = std::make_unique<FillTool>(scribbleArea);
    // The starting tool must agree with the mode button that is checked at first and with the
    // first page of the stack.
    scribbleArea->setTool(markerTool.get());
    replacementEngine = std::make_unique<ReplacementEngine>();
    // The tools get a function instead of a list, so each call gives the views of that moment and
    // no list has to be kept up to date. It captures the window and must not be called after the
    // window is gone.
    autoTool->setEngine(replacementEngine.get(), [this] { return sceneViews(); });
    fillTool->setViewSource([this] { return sceneViews(); });

    addImageThread = std::make_unique<AddImageThread>(this);
    // The signal comes from the worker thread and the window lives in the main one, so the slot is
    // queued and may touch widgets.
    connect(addImageThread.get(), &QThread::finished, this, &MainWindow::addImageFinished);
    // The window listens to its own signal: emitted from a worker thread, it is queued and the
    // slot still runs in the main thread.
    connect(this, &MainWindow::progress, this, &MainWindow::threadProgress);

    // Closing deletes the window, so it must be created with new and not used after it was closed.
    setAttribute(Qt::WA_DeleteOnClose);

    progressDialog = createProgressDialog(tr("修复中..."));
    connect(progressDialog, &QProgressDialog::canceled, this, &MainWindow::cancel);

    removeAllDialog = createProgressDialog(tr("正在移除..."));
    removeAllJob = std::make_unique<RemoveAllJob>();
    // The cancel button is connected straight to the job, without passing through the window.
    connect(removeAllDialog, &QProgressDialog::canceled, removeAllJob.get(), &RemoveAllJob::cancel);
    connect(removeAllJob.get(), &RemoveAllJob::progress, this, &MainWindow::removeAllProgress);
    connect(removeAllJob.get(), &RemoveAllJob::finished, this, &MainWindow::removeAllFinished);

    fillDialog = createProgressDialog(tr("正在填充..."));
    connect(fillDialog, &QProgressDialog::canceled, fillTool.get(), &FillTool::cancel);
    connect(fillTool.get(), &FillTool::started, this, &MainWindow::fillStarted);
    connect(fillTool.get(), &FillTool::progress, this, &MainWindow::fillProgress);
    connect(fillTool.get(), &FillTool::finished, this, &MainWindow::fillFinished);

    aboutDlg = new AboutDlg(this);
    settingsDlg = new SettingsDlg(this);
    qualityDlg = new QualityDlg(this);

    scrollArea = new DraggableScrollArea;
    scrollArea->setBackgroundRole(QPalette::Dark);
    scrollArea->setWidget(scribbleArea);
    scrollArea->setWidgetResizable(true);
    // Lets eventFilter see the scroll area's resizes, on which a fitted photo is fitted again.
    scrollArea->installEventFilter(this);

    setMinimumSize(800, 600);
    setCentralWidget(scrollArea);

    markerSizeBox = new SliderSpinBox(this);
    markerSizeBox->label->setText(tr("标记大小"));
    // Spin box and slider get the same range, so that neither cuts a value the other accepts.
    markerSizeBox->spinBox->setRange(1, 500);
    markerSizeBox->slider->setRange(1, 500);
    connect(markerSizeBox, &SliderSpinBox::valueChanged, markerTool.get(), &MarkerTool::setMarkerSize);
    // One box serves two tools, so marker and fill keep the same size across a change of mode.
    connect(markerSizeBox, &SliderSpinBox::valueChanged, fillTool.get(), &FillTool::setMarkerSize);

    thresholdBox = new SliderSpinBox(this);
    thresholdBox->label->setText(tr("阈值"));
    thresholdBox->spinBox->setRange(ColorThreshold::minimum, ColorThreshold::maximum);
    thresholdBox->slider->setRange(ColorThreshold::minimum, ColorThreshold::maximum);
    thresholdBox->slider->setValue(ColorThreshold::defaultValue);
    // A new threshold is reported when the handle is let go, not at each position while dragging.
    thresholdBox->slider->setTracking(false);
    connect(thresholdBox, &SliderSpinBox::valueChanged, autoTool.get(), &AutoTool::setThreshold);
    connect(thresholdBox, &SliderSpinBox::valueChanged, fillTool.get(), &FillTool::setThreshold);

    setAcceptDrops(true);

    // The order matters from here on: the menus and tool bars place the actions made first, and
    // readSettings moves sliders that must already exist. The tools are connected by then, so the
    // stored marker size reaches them.
    createActions();
    readSettings();
    createMenus();
    createToolBars();
    statusBar()->showMessage(tr("就绪"));
    outcomeLabel = new OutcomeLabel(this);
    statusBar()->addPermanentWidget(outcomeLabel);
    // The pages take in the marker size and threshold boxes, which therefore have to exist before
    // this call.
    createSidePanel();

    connect(scribbleArea, &ScribbleArea::zoomFactorChanged, this, &MainWindow::zoomFactorChanged);
    connect(scribbleArea, &ScribbleArea::setWindowModified, this, &MainWindow::setWindowModified);
    connect(scribbleArea, &ScribbleArea::ensureVisible, this, &MainWindow::ensureVisible);
    connect(autoTool.get(), &AutoTool::message, this, [this](const QString& text) { statusBar()->showMessage(text, 5000); });
    // The list names the base class because three different pointer types would leave the loop
    // nothing to deduce.
    for (AbstractTool* tool : std::initializer_list<AbstractTool*> { markerTool.get(), autoTool.get(), fillTool.get() })
        connect(tool, &AbstractTool::hint, this, &MainWindow::showToolHint);
    // An edit the canvas could not record (and gave back) is said here.
    connect(scribbleArea, &ScribbleArea::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, 5000); });
    connect(scribbleArea, &ScribbleArea::temporaryFolderUnusable, this, [this] {
        statusBar()->showMessage(tr("临时文件夹不可用，撤销数据保存在内存中"));
    });

    setWindowFilePath(picturesFolder());
}

MainWindow::~MainWindow()
{
    // The worker reads the window's members: let it finish before they go.
    cancelRequested = true;
    // All the stopping is done in the destructor's body, because the members the workers use are
    // destroyed only after it ends.
    addImageThread->wait();
    markTakeOver(addImageThread.get());
    // Cancelled first, so that the wait does not last for the whole remaining job.
    removeAllJob->cancel();
    removeAllJob->wait();
    fillTool->stop();
}

// Makes a percent dialog that stays hidden until its job begins. The window owns it as its parent,
// and the three jobs each have their own.
QProgressDialog* MainWindow::createProgressDialog(const QString& label)
{
    auto* dialog = new QProgressDialog(label, tr("取消"), 0, 100, this);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog->setWindowModality(Qt::WindowModal);
    // Reaching 100 neither resets nor closes the dialog; whoever shows it also has to hide it.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumDuration(0);
    // A new progress dialog starts a timer that would show it by itself; the reset stops that
    // timer.
    dialog->reset();
    dialog->hide();
    return dialog;
}

// Creates each action once, for menus and tool bars alike. Those that need an image start
// disabled, and updateActions switches them on later.
void MainWindow::createActions()
{
    openAct = new QAction(QIcon(":/img/open.png"), tr("打开..."), this);
    openAct->setShortcuts(QKeySequence::Open);
    openAct->setStatusTip(tr("打开一个现有的文件"));
    connect(openAct, &QAction::triggered, this, &MainWindow::open);

    saveAsAct = new QAction(iconWithDisabled(":/img/save.png", ":/img/save-disabled.png"), tr("另存为..."), this);
    saveAsAct->setShortcuts(QKeySequence::SaveAs);
    saveAsAct->setStatusTip(tr("以新名称保存图像"));
    connect(saveAsAct, &QAction::triggered, this, &MainWindow::saveAs);

    closeAct = new QAction(tr("关闭"), this);
    closeAct->setShortcuts(QKeySequence::Close);
    closeAct->setStatusTip(tr("关闭图像"));
    connect(closeAct, &QAction::triggered, this, &MainWindow::closeImage);

    exitAct = new QAction(tr("退出"), this);
    exitAct->setShortcuts(QKeySequence::Quit);
    exitAct->setStatusTip(tr("退出应用程序"));
    // Closes the windows instead of ending the event loop, so every window gets its close event
    // and can refuse it.
    connect(exitAct, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    copyAct = new QAction(tr("复制到剪贴板"), this);
    copyAct->setShortcuts(QKeySequence::Copy);
    copyAct->setStatusTip(tr("复制图像到剪贴板"));
    copyAct->setEnabled(false);
    connect(copyAct, &QAction::triggered, this, &MainWindow::copyToClipboard);

    pasteAct = new QAction(tr("从剪贴板粘贴"), this);
    pasteAct->setShortcuts(QKeySequence::Paste);
    pasteAct->setStatusTip(tr("从剪贴板载入图像"));
    connect(pasteAct, &QAction::triggered, this, &MainWindow::openFromClipboard);

    // The undo stack makes these two actions and keeps their enabled state itself, which is why
    // they are missing from the lists that switch actions on and off.
    undoAct = scribbleArea->undo()->createUndoAction(this, tr("撤消"));
    undoAct->setIcon(iconWithDisabled(":/img/undo.png", ":/img/undo-disabled.png"));
    undoAct->setShortcuts(QKeySequence::Undo);
    undoAct->setStatusTip(tr("撤消上次操作"));

    redoAct = scribbleArea->undo()->createRedoAction(this, tr("重做"));
    redoAct->setIcon(iconWithDisabled(":/img/redo.png", ":/img/redo-disabled.png"));
    redoAct->setShortcuts(QKeySequence::Redo);
    redoAct->setStatusTip(tr("重做之前撤销的操作"));

    settingsAct = new QAction(QIcon(":/img/preferences.png"), tr("首选项"), this);
    settingsAct->setShortcuts(QKeySequence::Preferences);
    settingsAct->setStatusTip(tr("更改程序设置"));
    connect(settingsAct, &QAction::triggered, this, &MainWindow::settings);

    zoomInAct = new QAction(iconWithDisabled(":/img/zoom-in.png", ":/img/zoom-in-disabled.png"), tr("放大"), this);
    zoomInAct->setShortcuts(QKeySequence::ZoomIn);
    zoomInAct->setStatusTip(tr("放大"));
    connect(zoomInAct, &QAction::triggered, this, &MainWindow::zoomIn);

    normalSizeAct = new QAction(iconWithDisabled(":/img/normal-view.png", ":/img/normal-view-disabled.png"), tr("正常视图"), this);
    normalSizeAct->setStatusTip(tr("正常视图"));
    connect(normalSizeAct, &QAction::triggered, this, &MainWindow::normalSize);

    zoomOutAct = new QAction(iconWithDisabled(":/img/zoom-out.png", ":/img/zoom-out-disabled.png"), tr("缩小"), this);
    zoomOutAct->setShortcuts(QKeySequence::ZoomOut);
    zoomOutAct->setStatusTip(tr("缩小"));
    connect(zoomOutAct, &QAction::triggered, this, &MainWindow::zoomOut);

    zoomToFitAct = new QAction(iconWithDisabled(":/img/zoom-to-fit.png", ":/img/zoom-to-fit-disabled.png"), tr("缩放到适合"), this);
    zoomToFitAct->setStatusTip(tr("缩放到适合"));
    connect(zoomToFitAct, &QAction::triggered, this, &MainWindow::zoomToFit);

    aboutAct = new QAction(QIcon(":/img/information.png"), tr("关于"), this);
    aboutAct->setStatusTip(tr("显示应用程序关于对话框"));
    connect(aboutAct, &QAction::triggered, this, &MainWindow::about);

    helpAct = new QAction(QIcon(":/img/help.png"), tr("帮助"), this);
    helpAct->setShortcuts(QKeySequence::HelpContents);
    helpAct->setStatusTip(tr("显示应用程序帮助"));
    connect(helpAct, &QAction::triggered, this, &MainWindow::help);

    // No image is open yet; updateActions enables these when there is one.
    for (QAction* action : {zoomInAct, zoomOutAct, normalSizeAct, zoomToFitAct, saveAsAct})
        action->setEnabled(false);
}

// The menus hold the same action objects as the tool bars, so enabling an action or changing its
// text shows in both.
void MainWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(tr("文件"));
    fileMenu->addAction(openAct);
    fileMenu->addAction(saveAsAct);
    fileMenu->addSeparator();
    fileMenu->addAction(closeAct);
    fileMenu->addAction(exitAct);

    editMenu = menuBar()->addMenu(tr("编辑"));
    editMenu->addAction(undoAct);
    editMenu->addAction(redoAct);
    editMenu->addSeparator();
    editMenu->addAction(copyAct);
    editMenu->addAction(pasteAct);
    editMenu->addSeparator();
    editMenu->addAction(settingsAct);

    viewMenu = menuBar()->addMenu(tr("视图"));
    viewMenu->addAction(zoomInAct);
    viewMenu->addAction(zoomOutAct);
    viewMenu->addAction(normalSizeAct);
    viewMenu->addAction(zoomToFitAct);
    viewMenu->addSeparator();

    menuBar()->addSeparator();

    helpMenu = menuBar()->addMenu(tr("帮助"));
    helpMenu->addAction(aboutAct);
    helpMenu->addAction(helpAct);
}

void MainWindow::createToolBars()
{
    auto makeToolBar = [this](const QString& title) {
        QToolBar* toolBar = addToolBar(title);
        toolBar->setIconSize(QSize(32, 32));
        toolBar->setMovable(false);
        return toolBar;
    };
    // Names the button the tool bar made for an action. The action must have been added before,
    // since otherwise there is no button to find.
    auto nameButton = [](QToolBar* toolBar, QAction* action, const char* name) {
        toolBar->widgetForAction(action)->setObjectName(QLatin1String(name));
    };

    fileToolBar = makeToolBar(tr("文件"));
    fileToolBar->addAction(openAct);
    fileToolBar->addAction(saveAsAct);
    // A button and not an action, because pressing and releasing have to be told apart: the
    // original shows only while the button is held.
    viewOriginalButton = new QToolButton;
    viewOriginalButton->setIcon(iconWithDisabled(":/img/view-diff.png", ":/img/view-diff-disabled.png"));
    viewOriginalButton->setStatusTip(tr("查看原始"));
    viewOriginalButton->setToolTip(tr("查看原始"));
    connect(viewOriginalButton, &QToolButton::pressed, this, &MainWindow::viewOriginal);
    connect(viewOriginalButton, &QToolButton::released, this, &MainWindow::hideOriginal);
    viewOriginalButton->setEnabled(false);
    fileToolBar->addWidget(viewOriginalButton);

    editToolBar = makeToolBar(tr("编辑"));
    editToolBar->addAction(undoAct);
    editToolBar->addAction(redoAct);
    nameButton(editToolBar, undoAct, "undoBtn");
    nameButton(editToolBar, redoAct, "redoBtn");

    viewToolBar = makeToolBar(tr("视图"));
    viewToolBar->addAction(zoomInAct);
    viewToolBar->addAction(zoomOutAct);
    viewToolBar->addAction(normalSizeAct);
    viewToolBar->addAction(zoomToFitAct);
    nameButton(viewToolBar, zoomInAct, "zoomInBtn");
    nameButton(viewToolBar, zoomOutAct, "zoomOutBtn");
    nameButton(viewToolBar, normalSizeAct, "normalSizeBtn");
    nameButton(viewToolBar, zoomToFitAct, "zoomToFitBtn");

    helpToolBar = makeToolBar(tr("帮助"));
    helpToolBar->addAction(aboutAct);
    helpToolBar->addAction(helpAct);
}

void MainWindow::createSidePanel()
{
    sidePanel = new QDockWidget(tr("Tandrel"), this);
    // Equal minimum and maximum fix the panel's width at 315.
    sidePanel->setMinimumWidth(315);
    sidePanel->setMaximumWidth(315);
    sidePanel->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    sidePanel->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::LeftDockWidgetArea, sidePanel);
    // An empty widget in place of the title bar removes the bar, which would serve no purpose on a
    // panel that cannot be moved or closed.
    sidePanel->setTitleBarWidget(new QWidget(this));

    modePages = new QStackedWidget;
    // The order of these three calls gives the pages their indexes 0, 1 and 2, which the page
    // constants repeat.
    modePages->addWidget(createManualPage());
    modePages->addWidget(createAutoPage());
    modePages->addWidget(createFillPage());

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    QMargins margins = column->contentsMargins();
    margins.setBottom(0);
    column->setContentsMargins(margins);

    auto* imageButtons = new QHBoxLayout;
    imageButtons->setSpacing(0);
    imageButtons->setContentsMargins(0, 0, 0, 0);
    addImageButton = new QPushButton(QIcon(":/img/add.png"), tr("添加图像"));
    addImageButton->setObjectName("addImageBtn");
    addImageButton->setStatusTip(tr("添加相同场景的图像"));
    connect(addImageButton, &QPushButton::clicked, this, &MainWindow::addImage);
    removeImageButton = new QPushButton(QIcon(":/img/remove.png"), tr("清除图像"));
    removeImageButton->setObjectName("removeImageBtn");
    removeImageButton->setStatusTip(tr("清除所选图像"));
    connect(removeImageButton, &QPushButton::clicked, this, &MainWindow::removeImage);
    imageButtons->addWidget(addImageButton, 1);
    imageButtons->addWidget(removeImageButton, 1);
    column->addLayout(imageButtons, 0);

    viewList = new QListWidget(this);
    viewList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewList->setIconSize(QSize(240, 240));
    viewList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Connected while the list is still empty, so the first entry to become current is reported as
    // well.
    connect(viewList, &QListWidget::currentItemChanged, this, &MainWindow::currentItemChanged);
    column->addWidget(viewList, 1);

    column->addWidget(createModeButtons(), 0);
    column->addWidget(modePages, 0);

    sidePanel->setWidget(content);
    // Stays hidden until updateActions finds an image on the canvas.
    sidePanel->hide();
}

QWidget* MainWindow::createModeButtons()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    manualModeButton = new QPushButton(QIcon(":/img/manual.png"), tr("手动"));
    manualModeButton->setObjectName("selectBtn");
    manualModeButton->setCheckable(true);
    manualModeButton->setChecked(true);
    // Automatic exclusion works among buttons with the same parent, so all three have to stay in
    // this row. Checking one releases the other two.
    manualModeButton->setAutoExclusive(true);
    // Connected to clicked and not to toggled, so the setChecked call in setManualMode does not
    // start the slot again.
    connect(manualModeButton, &QPushButton::clicked, this, &MainWindow::setManualMode);

    autoModeButton = new QPushButton(QIcon(":/img/auto.png"), tr("自动"));
    autoModeButton->setObjectName("deselectBtn");
    autoModeButton->setCheckable(true);
    autoModeButton->setAutoExclusive(true);
    connect(autoModeButton, &QPushButton::clicked, this, &MainWindow::setAutoMode);

    fillModeButton = new QPushButton(QIcon(":/img/fill.png"), tr("填充"));
    fillModeButton->setObjectName("fillBtn");
    fillModeButton->setCheckable(true);
    fillModeButton->setAutoExclusive(true);
    // The key acts like a click on the button and so takes the same path through setFillMode.
    fillModeButton->setShortcut(fillModeKey);
    fillModeButton->setToolTip(fillModeName());
    fillModeButton->setStatusTip(tr("涂抹要移除的任何东西：不需要其他图像"));
    connect(fillModeButton, &QPushButton::clicked, this, &MainWindow::setFillMode);

    layout->addWidget(manualModeButton, 1);
    layout->addWidget(autoModeButton, 1);
    layout->addWidget(fillModeButton, 1);
    return row;
}

static QLabel* makeHelpLabel(const QString& html)
{
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The label opens a link itself through the desktop, and no slot is needed for it.
    label->setOpenExternalLinks(true);
    label->setText(html);
    return label;
}

QWidget* MainWindow::createManualPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(markerSizeBox);
    // The three texts go into one arg call, which fills all places at once: a %20 in the encoded
    // address is then not mistaken for a place marker. The address is escaped for HTML too,
    // because it stands inside a quoted attribute.
    layout->addWidget(makeHelpLabel(
        QStringLiteral("<p>%1 <a href=\"%2\" style=\"color:#307AD3\">%3</a></p>")
            .arg(tr("移动光标可以让你看到什么在这个区域。如果你有两个以上的图像，从列表中选择一个图像并允许您更改。"),
                 UserGuide::pageUrl(QLatin1String(tutorialPage)).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                 tr("阅读教程"))));
    addMarkerSizeKeys(page);
    return page;
}

// Gives a page its own pair of bracket keys. A shortcut works only while its parent is visible, so
// of the two pages that have them just the shown one answers; both at once would be ambiguous and
// neither would act.
void MainWindow::addMarkerSizeKeys(QWidget* page)
{
    auto* decrease = new QShortcut(QKeySequence(QStringLiteral("[")), page);
    decrease->setContext(Qt::WindowShortcut);
    connect(decrease, &QShortcut::activated, this, &MainWindow::decreaseMarkerSize);
    auto* increase = new QShortcut(QKeySequence(QStringLiteral("]")), page);
    increase->setContext(Qt::WindowShortcut);
    connect(increase, &QShortcut::activated, this, &MainWindow::increaseMarkerSize);
}

// Holds the threshold for good, unlike the marker size box, which moves between the other two
// pages. It gets no bracket keys, as there is no marker size to change here.
QWidget* MainWindow::createAutoPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(thresholdBox);
    removeAllButton = new QPushButton(QIcon(":/img/remove-all.png"), tr("全部移除"));
    removeAllButton->setObjectName("removeAllBtn");
    removeAllButton->setStatusTip(tr("用所有已对齐的图像一次移除全部移动的对象"));
    connect(removeAllButton, &QPushButton::clicked, this, &MainWindow::removeAll);
    layout->addWidget(removeAllButton);
    layout->addWidget(makeHelpLabel(QStringLiteral("<p>%1\n%2</p>")
                                        .arg(tr("如果一个像素之间的差大于阈值时，该算法考虑它作为前景。"),
                                             tr("较大的阈值导致更少的前景像素。"))));
    return page;
}

QWidget* MainWindow::createFillPage()
{
    // The marker size control joins this page while fill mode is on.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(makeHelpLabel(QStringLiteral("<p>%1</p>").arg(tr(
        "涂抹要移除的任何东西。松开鼠标后，涂抹的区域会被移除：其他图像显示背景的地方取其像素，其余部分由照片自身的周围生成。不需要其他图像。"))));
    addMarkerSizeKeys(page);
    return page;
}

// Moves the one marker size box to the top of the given page. Inserting it into this layout takes
// it out of the other page, so its value and connections carry over.
void MainWindow::showMarkerSizeOn(int page)
{
    auto* layout = qobject_cast<QBoxLayout*>(modePages->widget(page)->layout());
    // The index is 0 when the box is already in place and -1 when it sits on the other page; only
    // then is it moved.
    if (layout && layout->indexOf(markerSizeBox) != 0)
        layout->insertWidget(0, markerSizeBox);
}

// Puts the key behind the name, as in "填充 (F)", taken from the same constant as the shortcut so
// that the two cannot differ.
QString MainWindow::fillModeName() const
{
    return tr("填充 (%1)").arg(fillModeKey.toString(QKeySequence::NativeText));
}

// ---- Settings ----

void MainWindow::readSettings()
{
    QSettings settings;
    // Called before the group is opened, so the migration sees the settings from their root and
    // not relative to "Settings".
    locale = SettingsMigration::locale(settings);
    settings.beginGroup("Settings");
    defaultQuality = settings.value("DefaultQuality", 80).toInt();
    // Moving the slider also sets the size in the marker and fill tools. The slider cuts a stored
    // value outside 1 to 500 to that range.
    markerSizeBox->slider->setValue(settings.value("MarkerSize", 20).toInt());
    autoAdjustMarkerSize = settings.value("AutoAdjustMarkerSize", true).toBool();
    const QByteArray geometry = settings.value("Geometry").toByteArray();
    // The record is examined first because restoreGeometry alone would accept a truncated one.
    // With none stored, as on a first run, the window gets its default place.
    if (!plausibleGeometry(geometry) || !restoreGeometry(geometry))
        fitToScreen();
    settings.endGroup();
    qualityDlg->slider->setValue(defaultQuality);
}

// Writes under the same keys that readSettings reads; a new setting has to be added to both.
void MainWindow::writeSettings()
{
    QSettings settings;
    settings.beginGroup("Settings");
    settings.setValue("DefaultQuality", defaultQuality);
    settings.setValue("MarkerSize", markerSizeBox->slider->value());
    settings.setValue("AutoAdjustMarkerSize", autoAdjustMarkerSize);
    settings.setValue("Locale", locale);
    settings.setValue("Version", SettingsMigration::currentVersion);
    settings.setValue("Geometry", saveGeometry());
    settings.endGroup();
}

// ---- Commands ----

void MainWindow::zoomIn()
{
    scribbleArea->setZoom(float(double(scribbleArea->zoomFactor()) + zoomStep));
    // Centred after the zoom, because centerView works from the canvas's new size.
    centerView();
}

void MainWindow::zoomOut()
{
    scribbleArea->setZoom(float(double(scribbleArea->zoomFactor()) - zoomStep));
    centerView();
}

void MainWindow::normalSize()
{
    scribbleArea->setZoom(1.0f);
    centerView();
}

// Chooses the largest zoom at which the whole image is visible and marks the photo as fitted, so
// that later resizes repeat this. Does nothing without an image.
void MainWindow::zoomToFit()
{
    const QImage* image = scribbleArea->workingImage();
    if (!image)
        return;
    // The viewport's size as it would be without scroll bars; bars that are showing now would
    // otherwise make the result too small.
    const QSize viewport = scrollArea->maximumViewportSize();
    const float fx = float(viewport.width()) / float(image->width());
    const float fy = float(viewport.height()) / float(image->height());
    // The zoom change comes back through zoomFactorChanged, which would take it for the user's own
    // zoom and end the fitted state.
    fitting = true;
    // The smaller ratio wins: 4000 by 3000 in a viewport of 1000 by 600 gives 0.25 and 0.2, and
    // 0.2 shows it as 800 by 600.
    scribbleArea->setZoom(fy > fx ? fx : fy);
    fitting = false;
    zoomFitted = true;
}

void MainWindow::fitToScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // Four fifths of the free screen area, but not below the window's minimum: 1920 by 1040 gives
    // 1536 by 832, while 900 by 600 gives 720 by 480 and is raised to 800 by 600.
    const QSize size = (QSizeF(available.size()) * 0.8).toSize().expandedTo(minimumSize());
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, available));
}

void MainWindow::startUp(const QStringList& arguments)
{
    // A window closed maximized comes back maximized.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        show();
    else
        showNormal();
    if (arguments.isEmpty())
        return;
    // Reading a camera's photo takes seconds: the window is drawn first, so
    // that it appears at once and the busy cursor has something to show over.
    startUpArguments = arguments;
    QWindow* handle = windowHandle();
    // Not drawn yet: the filter waits for the expose event, and eventFilter then opens the
    // arguments. A window already exposed may get no further event, so that case is queued
    // directly below.
    if (handle && !handle->isExposed()) {
        handle->installEventFilter(this);
        return;
    }
    QMetaObject::invokeMethod(this, &MainWindow::openStartUpArguments, Qt::QueuedConnection);
}

// Empties the member in the same step that reads it, so the arguments are passed on once.
void MainWindow::openStartUpArguments()
{
    openCommandLine(std::exchange(startUpArguments, {}));
}

// Watches the scroll area and, during start-up, the native window. It only observes: every event
// goes on to the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only a fitted photo follows the new size; a zoom the user chose is kept.
    if (watched == scrollArea && event->type() == QEvent::Resize && zoomFitted)
        zoomToFit();
    // The watched object is never null, so the comparison also rules out a missing window handle
    // before it is used.
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        // The window paints and flushes itself while it handles this event;
        // a queued call runs after that, over the drawn window.
        watched->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &MainWindow::openStartUpArguments, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

// Scrolls so that the middle of the canvas lies in the middle of the viewport: a canvas 2001 wide
// in a viewport of 800 gives 1000 - 400 = 600. For a canvas smaller than the viewport the value is
// negative, and the scroll bar cuts it to its minimum.
void MainWindow::centerView()
{
    const int cx = (scribbleArea->width() - 1) / 2;
    const int cy = (scribbleArea->height() - 1) / 2;
    const int vw = scrollArea->viewport()->width() / 2;
    const int vh = scrollArea->viewport()->height() / 2;
    scrollArea->horizontalScrollBar()->setValue(cx - vw);
    scrollArea->verticalScrollBar()->setValue(cy - vh);
}

void MainWindow::zoomFactorChanged(float factor)
{
    // Any change that does not come from zoomToFit ends the fitted state, so a later resize leaves
    // the zoom alone.
    if (!fitting)
        zoomFitted = false;
    updateZoomActions(factor);
}

void MainWindow::updateZoomActions(float factor)
{
    // The exact comparison works because normalSize sets precisely 1.0f.
    normalSizeAct->setEnabled(factor != 1.0f);
    zoomInAct->setEnabled(factor < ImageViewer::MaxZoom);
    zoomOutAct->setEnabled(factor > ImageViewer::MinZoom);
}

// Scrolls until the canvas point pos lies under the pointer: with pos.x 900 and the pointer 300
// into the viewport, the bar goes to 600.
void MainWindow::ensureVisible(QPoint pos, QPoint globalPos)
{
    const QPoint underPointer = scrollArea->viewport()->mapFromGlobal(globalPos);
    scrollArea->horizontalScrollBar()->setValue(pos.x() - underPointer.x());
    scrollArea->verticalScrollBar()->setValue(pos.y() - underPointer.y());
}

void MainWindow::setManualMode()
{
    // A click has already checked the button; this line is for calls from elsewhere, so that
    // button, page and tool always change together.
    manualModeButton->setChecked(true);
    showMarkerSizeOn(manualPage);
    modePages->setCurrentIndex(manualPage);
    scribbleArea->setTool(markerTool.get());
}

void MainWindow::setAutoMode()
{
    autoModeButton->setChecked(true);
    modePages->setCurrentIndex(autoPage);
    scribbleArea->setTool(autoTool.get());
}

void MainWindow::setFillMode()
{
    fillModeButton->setChecked(true);
    // The box is moved before the page is shown, so the page appears complete.
    showMarkerSizeOn(fillPage);
    modePages->setCurrentIndex(fillPage);
    scribbleArea->setTool(fillTool.get());
}

void MainWindow::increaseMarkerSize()
{
    // Going through the slider informs both tools and keeps the range: 495 plus 10 stops at 500.
    markerSizeBox->slider->setValue(markerSizeBox->slider->value() + markerSizeStep);
}

void MainWindow::decreaseMarkerSize()
{
    // Stops at the lower end in the same way: 5 minus 10 gives 1.
    markerSizeBox->slider->setValue(markerSizeBox->slider->value() - markerSizeStep);
}

void MainWindow::viewOriginal()
{
    scribbleArea->showOriginal(true);
}

void MainWindow::hideOriginal()
{
    scribbleArea->showOriginal(false);
}

// Fills the dialog from the current values and takes them back only when it is accepted. The new
// language is just remembered here; writeSettings stores it.
void MainWindow::settings()
{
    settingsDlg->setLanguage(locale);
    settingsDlg->autoAdjustCheckBox->setChecked(autoAdjustMarkerSize);
    if (settingsDlg->exec() == QDialog::Accepted) {
        locale = settingsDlg->language();
        autoAdjustMarkerSize = settingsDlg->autoAdjustCheckBox->isChecked();
    }
}

void MainWindow::about()
{
    // show returns at once, so modality has to be set separately to block the window behind the
    // dialog.
    aboutDlg->setModal(true);
    aboutDlg->show();
}

void MainWindow::help()
{
    QDesktopServices::openUrl(UserGuide::pageUrl(QLatin1String(helpPage)));
}

// Brings actions, buttons and side panel in line with whether the canvas holds an image. Has to be
// called after an image is opened or closed.
void MainWindow::updateActions()
{
    const bool hasImage = scribbleArea->workingImage() != nullptr;
    // This also enables zoom actions that may be at their limit, so the finer rule for the current
    // factor has to run after it.
    for (QAction* action : {copyAct, closeAct, zoomInAct, zoomOutAct, zoomToFitAct, normalSizeAct, saveAsAct})
        action->setEnabled(hasImage);
    viewOriginalButton->setEnabled(hasImage);
    sidePanel->setVisible(hasImage);
    // The zoom actions' own rule holds after every change, not only the next
    // zoom; the zoom itself is not changed, so a fitted photo stays fitted.
    if (hasImage)
        updateZoomActions(scribbleArea->zoomFactor());
}
