/*
 * Paints marker strokes on a canvas with simulated mouse events and checks what the removal that
 * follows does to the photo, the mask and the undo stack. start() builds a fresh canvas and tool
 * around a photo and connects the tool's signals to the lists that the tests read. paint() sends a
 * stroke, after which the removal runs on by itself, so a test checks the running state first and
 * then calls waitForResult() before it looks at the outcome. The untouched copy in original is
 * what the canvas is compared with.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "canvas/FillTool.h"
#include "canvas/ImageChangeCommand.h"
#include "canvas/ScribbleArea.h"
#include "engine/replacement/SceneView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int Width = 200;
constexpr int Height = 150;
const QColor ObjectColour(210, 30, 30);

// Grey stripes with a gradient: something to continue, and nothing red.
QImage stripes()
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            // Levels run from 80 to 80 + 72 + 29 = 181, which keeps the ground well away from
            // ObjectColour.
            const int level = 80 + (x % 7) * 12 + y / 5;
            image.setPixel(x, y, qRgb(level, level, level + 4));
        }
    }
    return image;
}

// Counts pixels whose channel differences from ObjectColour add up to less than 60. The stripes
// cannot be miscounted: even the closest level, 80, gives 130 + 50 + 54 = 234.
int objectPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - ObjectColour.red()) + std::abs(qGreen(p) - ObjectColour.green())
                    + std::abs(qBlue(p) - ObjectColour.blue())
                < 60)
                ++count;
        }
    }
    return count;
}

bool maskIsClear(const QImage& mask)
{
    for (int y = 0; y < mask.height(); ++y) {
        // Reads each pixel as one 32-bit value, so the mask must have a 32-bit format; any bit
        // set, alpha included, counts as marked.
        const auto* row = reinterpret_cast<const quint32*>(mask.constScanLine(y));
        for (int x = 0; x < mask.width(); ++x)
            if (row[x])
                return false;
    }
    return true;
}

} // namespace

// Drives a real canvas at zoom 1 (widget and image coordinates coincide)
// holding striped ground with a red object and no view at all: fill mode
// works from the photo's own surroundings.
class FillToolTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScribbleArea> canvas;
    std::unique_ptr<FillTool> tool;
    QImage original;
    std::vector<FillTool::Result> results;
    std::vector<qint64> startedWith;
    int viewRequests = 0;

    QImage& image() { return *canvas->workingImage(); }

    void move(QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // No button changes during a move, but the left one is reported as held, which makes this
        // a drag and not a hover.
        QMouseEvent event(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(canvas.get(), &event);
    }

    // Press, moves and release; the removal then runs on.
    void paint(const QList<QPoint>& points)
    {
        QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, points.first());
        // Only the points between the first and the last become moves. With one point the stroke
        // is a click, and with two the release alone tells the tool where the stroke ended.
        for (int i = 1; i + 1 < points.size(); ++i)
            move(points[i]);
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, points.last());
    }

    bool waitForResult(size_t count = 1)
    {
        // Runs the event loop while waiting, so the tool's signals can arrive, and gives up after
        // 20 seconds.
        return QTest::qWaitFor([&] { return results.size() >= count; }, 20000);
    }

    void paintObject(QImage* target, QPoint centre, int radius)
    {
        QPainter painter(target);
        // Without a pen, and with antialiasing off by default, the disc is made of pure
        // ObjectColour with no blended rim that objectPixels() could miss.
        painter.setPen(Qt::NoPen);
        painter.setBrush(ObjectColour);
        painter.drawEllipse(centre, radius, radius);
    }

    void start(const QImage& photo)
    {
        results.clear();
        startedWith.clear();
        viewRequests = 0;
        original = photo;
        // When a test calls start() again after init(), this destroys the earlier canvas while its
        // tool still exists; that tool is replaced further down. cleanup() keeps the same order.
        canvas = std::make_unique<ScribbleArea>();
        canvas->resize(Width, Height);
        canvas->setImage(new QImage(original));
        canvas->setZoom(1.0f);
        tool = std::make_unique<FillTool>(canvas.get());
        tool->setMarkerSize(16);
        // Offers no views at all and counts how often the tool asks.
        tool->setViewSource([this] {
            ++viewRequests;
            return std::vector<std::unique_ptr<SceneView>>();
        });
        connect(tool.get(), &FillTool::finished, this, [this](const FillTool::Result& r) { results.push_back(r); });
        connect(tool.get(), &FillTool::started, this, [this](qint64 pixels) { startedWith.push_back(pixels); });
        canvas->setTool(tool.get());
    }

private slots:
    void init() { start(stripes()); }

    void cleanup()
    {
        canvas.reset();
        tool.reset();
        // A removal must not leave an override cursor behind, however it ended.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void strokeIsOneUndoStep_data()
    {
        QTest::addColumn<QPoint>("object");
        QTest::addColumn<int>("radius");
        QTest::addColumn<QList<QPoint>>("points");
        QTest::newRow("click on the object") << QPoint(100, 70) << 6 << QList<QPoint> { QPoint(100, 70) };
        QTest::newRow("stroke across the object") << QPoint(100, 70) << 6
                                                  << QList<QPoint> { QPoint(80, 66), QPoint(95, 72), QPoint(110, 68),
                                                                     QPoint(122, 72) };
        QTest::newRow("along the left and top edges")
            << QPoint(4, 4) << 4 << QList<QPoint> { QPoint(0, 20), QPoint(0, 0), QPoint(30, 0) };
        // The object's centre is (195, 145) and the stroke turns at the last pixel, (199, 149), so
        // the marker hangs over both edges there.
        QTest::newRow("along the right and bottom edges")
            << QPoint(Width - 5, Height - 5) << 4
            << QList<QPoint> { QPoint(Width - 1, Height - 30), QPoint(Width - 1, Height - 1),
                               QPoint(Width - 30, Height - 1) };
    }

    // One undo step that removes the object, changes nothing beyond its
    // rectangle and undoes and redoes exactly.
    void strokeIsOneUndoStep()
    {
        QFETCH(QPoint, object);
        QFETCH(int, radius);
        QFETCH(QList<QPoint>, points);
        QImage photo = stripes();
        paintObject(&photo, object, radius);
        start(photo);
        // Makes sure there is something to remove, or a count of zero afterwards would prove
        // nothing. The discs hold about 113 pixels at radius 6 and 50 at radius 4.
        QVERIFY(objectPixels(original) > 30);
        QSignalSpy modified(canvas.get(), &ScribbleArea::setWindowModified);

        paint(points);
        QVERIFY(tool->isFilling());
        QVERIFY(waitForResult());
        QCOMPARE(results.front().outcome, FillTool::Outcome::Filled);
        QVERIFY(!tool->isFilling());
        QCOMPARE(viewRequests, 1);
        QCOMPARE(canvas->undo()->count(), 1);
        QVERIFY(modified.count() >= 1);
        QCOMPARE(objectPixels(image()), 0);
        QVERIFY(maskIsClear(*canvas->maskImage()));

        const auto* step = dynamic_cast<const ImageChangeCommand*>(canvas->undo()->command(0));
        QVERIFY(step);
        for (const QPoint& p : points)
            QVERIFY(step->changedRect().contains(p));
        QImage outside = image();
        // Puts the original pixels back inside the step's rectangle, so any difference left was
        // made outside it. The temporary painter ends with this statement, before the images are
        // compared.
        QPainter(&outside).drawImage(step->changedRect().topLeft(), original.copy(step->changedRect()));
        QCOMPARE(outside, original);

        // Keeps the result apart from the working image, which the undo and redo below rewrite.
        const QImage filled = image().copy();
        canvas->undo()->undo();
        QCOMPARE(image(), original);
        canvas->undo()->redo();
        QCOMPARE(image(), filled);
    }

    // What the window decides the progress dialog by.
    void startedCountsThePaintedPixels()
    {
        tool->setMarkerSize(21);
        paint({ QPoint(100, 70) });
        QCOMPARE(int(startedWith.size()), 1);
        // A marker of size 21 has radius 10.5 and covers about 346 pixels. The 15% allowance,
        // about 52, leaves room for how the round edge falls on whole pixels.
        const double disc = M_PI * 10.5 * 10.5;
        QVERIFY2(std::abs(double(startedWith.front()) - disc) < disc * 0.15, qPrintable(QString::number(startedWith.front())));
        // Lets the removal finish, so that cleanup() does not meet a running one.
        QVERIFY(waitForResult());
    }

    void cancelChangesNothing_data()
    {
        QTest::addColumn<bool>("afterTheWork");
        QTest::newRow("at once") << false;
        QTest::newRow("after the last progress value") << true;
    }

    // A cancel at any point before the result is applied leaves the photo
    // as it was and adds no step.
    void cancelChangesNothing()
    {
        QFETCH(bool, afterTheWork);
        QImage photo = stripes();
        paintObject(&photo, QPoint(100, 70), 6);
        start(photo);
        bool cancelled = false;
        connect(tool.get(), &FillTool::progress, this, [&](int percent) {
            // Cancels from inside the progress signal at 100, when the work is done but the result
            // is not yet applied. The flag keeps it to one call, and checking it later proves that
            // 100 was reported.
            if (afterTheWork && percent == 100 && !cancelled) {
                tool->cancel();
                cancelled = true;
            }
        });
        paint({ QPoint(90, 70), QPoint(110, 70) });
        // Cancels before the event loop has run again after the release.
        if (!afterTheWork) {
            tool->cancel();
            cancelled = true;
        }
        QVERIFY(waitForResult());
        QVERIFY(cancelled);
        QCOMPARE(results.front().outcome, FillTool::Outcome::Cancelled);
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(image(), original);
        QVERIFY(maskIsClear(*canvas->maskImage()));
    }

    // Nothing is left to make the area from.
    void areaCoveringThePhotoChangesNothing()
    {
        // The marker reaches 250 pixels from its centre and the photo's corners are 125 away, so
        // no pixel stays unpainted.
        tool->setMarkerSize(500);
        paint({ QPoint(100, 75) });
        QVERIFY(waitForResult());
        QCOMPARE(results.front().outcome, FillTool::Outcome::NoSource);
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(image(), original);
        QVERIFY(maskIsClear(*canvas->maskImage()));
    }

    // While a removal runs the photo belongs to it: no second stroke starts.
    void noStrokeWhileFilling()
    {
        paint({ QPoint(40, 40), QPoint(60, 40) });
        QVERIFY(tool->isFilling());
        paint({ QPoint(140, 100), QPoint(160, 100) });
        QVERIFY(!tool->isDrawing());
        QCOMPARE(int(startedWith.size()), 1);
        QVERIFY(waitForResult());
        QCOMPARE(int(results.size()), 1);
        // The middle of the refused second stroke, far from the first one, must be untouched.
        QCOMPARE(image().pixel(150, 100), original.pixel(150, 100));
    }

    // The painted area shows over the photo until the removal is applied.
    void paintedAreaShowsWhileFilling()
    {
        paint({ QPoint(60, 70), QPoint(90, 70) });
        QVERIFY(tool->isFilling());
        // Converted to the photo's own format so that pixel values compare directly. (75, 70) lies
        // midway along the stroke and (150, 120) well away from it.
        const QImage during = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(during.pixel(75, 70) != original.pixel(75, 70));
        QCOMPARE(during.pixel(150, 120), original.pixel(150, 120));
        QVERIFY(waitForResult());
        const QImage after = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(after.pixel(75, 70), image().pixel(75, 70));
    }

    // The document changed under the removal: its result no longer fits.
    void newPhotoDropsARunningFill()
    {
        paint({ QPoint(60, 70), QPoint(90, 70) });
        const QImage second = TestSupport::noiseImage(Width, Height, 5);
        // Replaces the photo while the removal of the old one is still running.
        canvas->setImage(new QImage(second));
        QVERIFY(waitForResult());
        QCOMPARE(results.front().outcome, FillTool::Outcome::Cancelled);
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(image(), second);
        QVERIFY(maskIsClear(*canvas->maskImage()));
    }

    // Closing waits for a running removal and drops it at once.
    void stopDropsARunningFill()
    {
        paint({ QPoint(60, 70), QPoint(90, 70) });
        tool->stop();
        // Checked without running the event loop, so stop() itself has to report the cancelled
        // result before it returns. The events processed below then show that no second report
        // follows.
        QCOMPARE(int(results.size()), 1);
        QCOMPARE(results.front().outcome, FillTool::Outcome::Cancelled);
        QVERIFY(!tool->isFilling());
        QCOMPARE(image(), original);
        QCoreApplication::processEvents();
        QCOMPARE(int(results.size()), 1);
    }

    void cursorIsTheMarkers()
    {
        tool->setMarkerSize(30);
        canvas->setZoom(2.0f);
        // The cursor follows the zoom: a marker of 30 image pixels at zoom 2 is 60 pixels wide on
        // the screen.
        QCOMPARE(canvas->cursor().pixmap().size(), QSize(60, 60));
    }
};

TANDREL_TEST(FillToolTest)
#include "FillToolTest.moc"
