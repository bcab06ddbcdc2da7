/*
 * Checks the program's image and style sheet resources: image sizes, the grey look of disabled
 * icons, and the sheet's line ends, image references, syntax and effect on scroll bars. Qt reports
 * a broken sheet only through a logged warning, so warningsFor swaps in a message handler that
 * collects such warnings while widgets are polished under the sheet. Handler and caller share two
 * file-level variables, so those calls must not nest or overlap. Whoever sets the application's
 * sheet clears it again, which leaves later tests the plain style.
 */
#include "TestRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Kept outside any function because a message handler is a plain function pointer and can carry no
// state of its own.
QStringList styleWarnings;
QtMessageHandler previousHandler = nullptr;

// Picks out parse warnings by their wording and passes other messages on, so the usual test output
// is not lost. Without a previous handler those are dropped.
void collectStyleWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("Could not parse")))
        styleWarnings << message;
    else if (previousHandler)
        previousHandler(type, context, message);
}

// An unreadable file gives an empty string. That would parse without a warning, so
// styleSheetParses checks for it first.
QString readStyleSheet()
{
    QFile file(QStringLiteral(":/style.css"));
    if (!file.open(QFile::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Applies `sheet` to the application, polishes a window holding every kind of
// widget the sheet addresses and returns the parse warnings it caused.
QStringList warningsFor(const QString& sheet)
{
    styleWarnings.clear();
    // Goes in before the sheet is set, so a warning counts whether it comes from setting the sheet
    // or from polishing a widget.
    previousHandler = qInstallMessageHandler(collectStyleWarnings);
    qApp->setStyleSheet(sheet);
    {
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("文件"))->addAction(QStringLiteral("打开..."));
        window.addToolBar(QStringLiteral("视图"))->addAction(QStringLiteral("放大"));
        window.statusBar()->showMessage(QStringLiteral("就绪"));
        auto* area = new QScrollArea;
        area->setWidget(new QLabel(QStringLiteral("image")));
        window.setCentralWidget(area);
        window.show();

        QDialog dialog;
        auto* column = new QVBoxLayout(&dialog);
        column->addWidget(new QComboBox);
        column->addWidget(new QSpinBox);
        column->addWidget(new QCheckBox);
        column->addWidget(new QSlider(Qt::Horizontal));
        column->addWidget(new QListWidget);
        column->addWidget(new QProgressBar);
        column->addWidget(new QScrollBar(Qt::Horizontal));
        auto* select = new QPushButton(QStringLiteral("手动"));
        // A rule with an id selector matches by object name, so without this name it would pass
        // the button by.
        select->setObjectName(QStringLiteral("selectBtn"));
        column->addWidget(select);
        dialog.show();
        // Handles the events that showing the windows has queued while the widgets still exist;
        // the closing brace destroys them.
        QApplication::processEvents();
    }
    // The sheet is cleared while the collecting handler is still in place, then the old handler
    // returns.
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previousHandler);
    // The caller gets a copy, which the clear() of the next call leaves alone.
    return styleWarnings;
}

} // namespace

class ResourcesTest : public QObject {
    Q_OBJECT

private slots:
    void imageHasItsSize_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("app-icon") << ":/img/app-icon.png" << QSize(128, 128);
        QTest::newRow("texture") << ":/img/texture.jpg" << QSize(400, 400);
        // Each name serves as row name and file name: zoom-in is read from :/img/zoom-in.png. The
        // equal sizes matter to disabledIconIsGrey as well, which reads both icons of a pair at
        // the same coordinates.
        const char* const icons[] = {"open", "save", "save-disabled", "undo", "undo-disabled", "redo",
            "redo-disabled", "preferences", "zoom-in", "zoom-in-disabled", "zoom-out", "zoom-out-disabled",
            "normal-view", "normal-view-disabled", "zoom-to-fit", "zoom-to-fit-disabled", "view-diff",
            "view-diff-disabled", "information", "help", "add", "remove", "manual", "auto"};
        for (const char* icon : icons)
            QTest::newRow(icon) << QStringLiteral(":/img/%1.png").arg(QLatin1String(icon)) << QSize(32, 32);
        // The style sheet's own spelling of these paths.
        QTest::newRow("menubar-item") << ":img/menubar-item.png" << QSize(300, 10);
        QTest::newRow("slider-handle") << ":img/slider-handle.png" << QSize(18, 18);
        QTest::newRow("slider-handle-hover") << ":img/slider-handle-hover.png" << QSize(18, 18);
        QTest::newRow("arrow-up") << ":/img/arrow-up.png" << QSize(7, 7);
        QTest::newRow("arrow-down") << ":/img/arrow-down.png" << QSize(7, 7);
        QTest::newRow("checkbox-indicator") << ":/img/checkbox-indicator.png" << QSize(16, 16);
    }

    void imageHasItsSize()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path);
        // A missing or undecodable file gives a null image. Testing that first names the path,
        // where the size check would just show a wrong size.
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
    }

    void disabledIconIsGrey_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"save", "undo", "redo", "zoom-in", "zoom-out", "normal-view", "zoom-to-fit", "view-diff"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void disabledIconIsGrey()
    {
        QFETCH(QString, name);
        // Brings both icons to one format with an alpha channel, whatever the files use.
        const QImage normal = QImage(":/img/" + name + ".png").convertToFormat(QImage::Format_ARGB32);
        const QImage disabled = QImage(":/img/" + name + "-disabled.png").convertToFormat(QImage::Format_ARGB32);
        int normalSaturation = 0;
        int disabledSaturation = 0;
        int normalLight = 0;
        int disabledLight = 0;
        for (int y = 0; y < normal.height(); ++y) {
            for (int x = 0; x < normal.width(); ++x) {
                const QColor a = normal.pixelColor(x, y);
                const QColor b = disabled.pixelColor(x, y);
                // Faint pixels, such as soft edges, are left out, because one of them with a stray
                // colour could set the maximum for the whole icon.
                if (a.alpha() > 128) {
                    normalSaturation = qMax(normalSaturation, a.hsvSaturation());
                    normalLight = qMax(normalLight, a.value());
                }
                if (b.alpha() > 128) {
                    disabledSaturation = qMax(disabledSaturation, b.hsvSaturation());
                    disabledLight = qMax(disabledLight, b.value());
                }
            }
        }
        // The normal icon carries colour; the disabled one is a dimmer grey.
        QVERIFY(normalSaturation > 100);
        // HSV saturation runs from 0 for pure grey to 255 for a full colour, so below 20 allows no
        // more than a slight tint.
        QVERIFY2(disabledSaturation < 20, qPrintable(QString::number(disabledSaturation)));
        // Compares the brightest pixels: if the normal icon reaches 230, the disabled one must
        // stay below 170.
        QVERIFY(disabledLight < normalLight - 60);
    }

    void styleSheetHasWindowsLineEnds()
    {
        QFile file(QStringLiteral(":/style.css"));
        QVERIFY(file.open(QFile::ReadOnly));
        const QByteArray text = file.readAll();
        // Keeps the next check from passing on an empty file, where both counts would be 0.
        QVERIFY(text.count('\n') > 100);
        // Each CR LF pair holds one line feed, so equal counts mean that no line feed stands
        // alone.
        QCOMPARE(text.count("\r\n"), text.count('\n'));
    }

    void styleSheetNamesOnlyExistingImages()
    {
        const QString sheet = readStyleSheet();
        // Captures all up to the first closing bracket. Quotes would become part of the path and
        // the image would then fail to load.
        QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
        int found = 0;
        // hasNext() does not move on; next() in the body does, and found goes up after each image
        // that loads.
        for (auto match = url.globalMatch(sheet); match.hasNext(); ++found) {
            const QString path = match.next().captured(1);
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
        }
        // An empty sheet would leave the loop without a single check, so a least number of images
        // is asked for.
        QVERIFY(found >= 8);
    }

    void styleSheetParses()
    {
        // A broken sheet must be noticed, or the check below proves nothing.
        QVERIFY(!warningsFor(QStringLiteral("QWidget { color: #D3D3D3; ")).isEmpty());

        const QString sheet = readStyleSheet();
        QVERIFY(!sheet.isEmpty());
        const QStringList warnings = warningsFor(sheet);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void scrollBarsAreThickWithoutArrows()
    {
        qApp->setStyleSheet(readStyleSheet());
        QScrollBar horizontal(Qt::Horizontal);
        QScrollBar vertical(Qt::Vertical);
        // The bars are never shown, and showing is what normally applies the sheet to a widget.
        // Without this the size hints could be those of an unpolished widget.
        horizontal.ensurePolished();
        vertical.ensurePolished();
        const int horizontalHeight = horizontal.sizeHint().height();
        const int verticalWidth = vertical.sizeHint().width();
        // The sizes are already stored, so the sheet can go before the comparisons, which return
        // at once when they fail.
        qApp->setStyleSheet(QString());
        QCOMPARE(horizontalHeight, 25);
        QCOMPARE(verticalWidth, 25);
    }
};

TANDREL_TEST(ResourcesTest)
#include "ResourcesTest.moc"
