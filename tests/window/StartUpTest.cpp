// The probe image format below is linked into this program as a static plugin.
#define QT_STATICPLUGIN

#include "TestRegistry.h"

#include "../app/ModalScript.h"
#include "app/MainWindow.h"
#include "canvas/ScribbleArea.h"

#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QFile>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtPlugin>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A reader for the tests alone, put before the program's own PPM reader: it
// takes binary PPM files whose first comment is the probe's mark and calls
// onProbeRead before it reads, so that a test sees the program as it is while
// it reads. The file is a whole PPM of probeSize, so it passes the program's
// own checks of the header and the file's size; its mark says whether the
// reader then gives a plain picture in probeColour or fails.
const QByteArray probeMark = QByteArrayLiteral("P6\n# tandrel-probe ");
const QSize probeSize(900, 600);
const QColor probeColour(40, 150, 90);

QByteArray probeFileContent(const QByteArray& outcome)
{
    QByteArray content = probeMark + outcome + "\n" + QByteArray::number(probeSize.width()) + " "
        + QByteArray::number(probeSize.height()) + "\n255\n";
    content.append(QByteArray(probeSize.width() * probeSize.height() * 3, char(0x80)));
    return content;
}

const QByteArray probeGood = probeFileContent("good");
const QByteArray probeBroken = probeFileContent("broken");

std::function<void()>& onProbeRead()
{
    static std::function<void()> callback;
    return callback;
}

bool startsWithProbeMark(QIODevice* device)
{
    return device && device->isReadable() && device->peek(probeMark.size()) == probeMark;
}

class ProbeHandler : public QImageIOHandler {
public:
    bool canRead() const override { return startsWithProbeMark(device()); }

    bool read(QImage* image) override
    {
        const QByteArray content = device()->readAll();
        if (onProbeRead())
            onProbeRead()();
        if (content != probeGood)
            return false;
        *image = QImage(probeSize, QImage::Format_RGB32);
        image->fill(probeColour);
        return true;
    }
};

} // namespace

class TandrelProbePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "ProbeFormat.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        if ((format == "ppm" || format.isEmpty()) && startsWithProbeMark(device))
            return CanRead;
        return {};
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        auto* handler = new ProbeHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

Q_IMPORT_PLUGIN(TandrelProbePlugin)

namespace {

// Counts the paint events of a window's widgets while its canvas holds no image.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* window, ScribbleArea* canvas)
        : window(window)
        , canvas(canvas)
    {
        qApp->installEventFilter(this);
    }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    int paintsWhileEmpty = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !canvas->workingImage()) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == window)
                ++paintsWhileEmpty;
        }
        return false;
    }

private:
    QWidget* window;
    ScribbleArea* canvas;
};

int overrideShape()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? int(cursor->shape()) : -1;
}

// What the X server shows where the window is.
QImage onScreen(QWidget* window)
{
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    QScreen* screen = window->screen();
    if (!screen)
        return {};
    return screen->grabWindow(0, origin.x(), origin.y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The program as a probe picture is being read.
struct Reading {
    int paintsBefore = 0;
    int cursor = -1;
    // What the widgets render, and what the screen shows of the window.
    QImage rendered;
    QImage screen;
};

// Whether the screen shows the rendered window: a window that was never
// drawn shows what lay beneath it, while it still renders fine into a pixmap.
bool drawnOnScreen(const Reading& reading, QString* why)
{
    if (reading.screen.size() != reading.rendered.size() || reading.rendered.isNull()) {
        *why = QStringLiteral("no screen picture of the window");
        return false;
    }
    int matching = 0;
    int samples = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < reading.rendered.height(); y += 7) {
        for (int x = 0; x < reading.rendered.width(); x += 7) {
            ++samples;
            matching += reading.screen.pixel(x, y) == reading.rendered.pixel(x, y) ? 1 : 0;
            colours.insert(reading.screen.pixel(x, y));
        }
    }
    *why = QStringLiteral("%1 of %2 samples on screen as rendered, %3 colours").arg(matching).arg(samples).arg(colours.size());
    return matching >= samples * 9 / 10 && colours.size() > 5;
}

// A share of the window on screen in the probe's colour: the photo is shown.
bool showsProbe(QWidget* window)
{
    const QImage screen = onScreen(window);
    int samples = 0;
    int probe = 0;
    for (int y = 0; y < screen.height(); y += 7) {
        for (int x = 0; x < screen.width(); x += 7) {
            ++samples;
            probe += screen.pixel(x, y) == probeColour.rgb() ? 1 : 0;
        }
    }
    return samples > 0 && probe >= samples / 10;
}

// A message box seen while a script answers it.
struct SeenMessage {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    int cursor = -1;
};

// Answers a message box with its first button after noting it and the
// cursor shown over it.
ModalScript::Step noteMessage(std::vector<SeenMessage>* seen)
{
    return [seen](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || box->buttons().isEmpty())
            return false;
        seen->push_back({box->icon(), box->text(), overrideShape()});
        box->buttons().first()->click();
        return true;
    };
}

} // namespace

// The program's start with a photo on the command line, in the real window:
// the window is drawn on screen before the photo is read, and the busy cursor
// shows while it is read.
class StartUpTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString probeFile(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return path;
    }

    // Notes the program as the probe is read.
    static std::function<void()> noteReading(MainWindow* window, const PaintWatch* paints, std::vector<Reading>* readings)
    {
        return [=] {
            Reading reading;
            // Taken before the grab below, which paints the widgets itself.
            reading.paintsBefore = paints->paintsWhileEmpty;
            reading.cursor = overrideShape();
            reading.screen = onScreen(window);
            reading.rendered = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            readings->push_back(reading);
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("settings"));
    }

    void cleanup() { onProbeRead() = nullptr; }

    void photoIsReadOverTheDrawnWindow_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("views");
        QTest::addColumn<bool>("opens");
        // The file each message names, in order, and its icon.
        QTest::addColumn<QStringList>("messageFiles");
        QTest::addColumn<QList<int>>("messageIcons");

        QTest::newRow("photo") << probeGood << QStringList() << true << QStringList() << QList<int>();
        QTest::newRow("unreadable photo") << probeBroken << QStringList() << false
                                          << QStringList{QStringLiteral("photo.ppm")}
                                          << QList<int>{QMessageBox::Critical};
        // The views still follow the photo, in order.
        QTest::newRow("photo and missing views")
            << probeGood << QStringList{QStringLiteral("first.png"), QStringLiteral("second.png")} << true
            << QStringList{QStringLiteral("first.png"), QStringLiteral("second.png")}
            << QList<int>{QMessageBox::Warning, QMessageBox::Warning};
    }

    void photoIsReadOverTheDrawnWindow()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, views);
        QFETCH(bool, opens);
        QFETCH(QStringList, messageFiles);
        QFETCH(QList<int>, messageIcons);

        const QString photo = probeFile(QStringLiteral("photo.ppm"), content);
        QVERIFY(!photo.isEmpty());
        QStringList arguments{photo};
        for (const QString& view : views)
            arguments << dir.filePath(view);

        auto window = std::make_unique<MainWindow>();
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* canvas = window->findChild<ScribbleArea*>();
        QVERIFY(canvas);
        PaintWatch paints(window.get(), canvas);
        std::vector<Reading> readings;
        onProbeRead() = noteReading(window.get(), &paints, &readings);
        std::vector<SeenMessage> messages;
        ModalScript script;
        for (int i = 0; i < messageFiles.size(); ++i)
            script.then(noteMessage(&messages));

        // As main starts the program: nothing is read before the event loop runs.
        window->startUp(arguments);
        QVERIFY(readings.empty());
        QTRY_COMPARE(int(readings.size()), 1);

        const Reading& reading = readings.front();
        QVERIFY2(reading.paintsBefore > 0, "the photo was read before the window was painted");
        QString why;
        QVERIFY2(drawnOnScreen(reading, &why), qPrintable(why));
        QCOMPARE(reading.cursor, int(Qt::WaitCursor));

        if (opens) {
            QTRY_VERIFY(canvas->workingImage());
            QCOMPARE(canvas->workingImage()->size(), probeSize);
            QTRY_VERIFY2(showsProbe(window.get()), "the photo does not appear on screen");
        }
        QTRY_VERIFY(script.finished());
        QVERIFY2(script.unexpected.isEmpty(), qPrintable(script.unexpected.join(QStringLiteral("; "))));
        QCOMPARE(int(messages.size()), messageFiles.size());
        for (int i = 0; i < messageFiles.size(); ++i) {
            QVERIFY2(messages[i].text.contains(messageFiles[i]), qPrintable(messages[i].text));
            QCOMPARE(int(messages[i].icon), messageIcons[i]);
            QCOMPARE(messages[i].cursor, -1);
        }
        if (!opens)
            QVERIFY(!canvas->workingImage());
        QCOMPARE(int(readings.size()), 1);
        QCOMPARE(overrideShape(), -1);
    }

    void droppedPhotoIsReadUnderTheBusyCursor_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("opens");
        QTest::newRow("photo") << probeGood << true;
        QTest::newRow("unreadable photo") << probeBroken << false;
    }

    void droppedPhotoIsReadUnderTheBusyCursor()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, opens);
        const QString photo = probeFile(QStringLiteral("dropped.ppm"), content);
        QVERIFY(!photo.isEmpty());

        auto window = std::make_unique<MainWindow>();
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->startUp({});
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* canvas = window->findChild<ScribbleArea*>();
        QVERIFY(canvas);
        std::vector<int> cursorsWhileReading;
        onProbeRead() = [&cursorsWhileReading] { cursorsWhileReading.push_back(overrideShape()); };
        std::vector<SeenMessage> messages;
        ModalScript script;
        if (!opens)
            script.then(noteMessage(&messages));

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(photo)});
        // A drop goes to the widget that accepted the drag's entry.
        const QPoint centre = window->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);

        QCOMPARE(cursorsWhileReading, std::vector<int>{int(Qt::WaitCursor)});
        QCOMPARE(bool(canvas->workingImage()), opens);
        QVERIFY(script.finished());
        QVERIFY(script.unexpected.isEmpty());
        for (const SeenMessage& message : messages)
            QCOMPARE(message.cursor, -1);
        QCOMPARE(overrideShape(), -1);
    }
};

TANDREL_TEST(StartUpTest)
#include "StartUpTest.moc"
