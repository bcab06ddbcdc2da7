#include "TestRegistry.h"
#include "TestSupport.h"

#include "canvas/AutoTool.h"
#include "canvas/PreviewPrefetch.h"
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

namespace {

constexpr int Width = 200;
constexpr int Height = 200;
const QColor Grey(100, 100, 100);
// The photo's two objects, where the views show the background.
const QRect First(40, 50, 50, 50);
const QRect Second(130, 120, 40, 40);
const QPoint Off(10, 190);

std::vector<cv::Point2f> fullCorners()
{
    return { cv::Point2f(0, 0), cv::Point2f(Width, 0), cv::Point2f(Width, Height), cv::Point2f(0, Height) };
}

// Background with texture, so that patches from different views differ.
QImage texturedBackground(int phase)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const int level = 100 + int(std::lround(20 * std::sin((x + 2 * y + phase) * 0.35)));
            image.setPixel(x, y, qRgb(level, level + 5, level - 5));
        }
    }
    return image;
}

// An object with a soft edge: full colour to radius r, fading over 12 pixels,
// so that the threshold decides how far its patch grows.
void paintSoftObject(QImage* image, const QRect& box)
{
    const QPointF centre = QRectF(box).center();
    const double r = box.width() / 2.0 - 12;
    for (int y = box.top() - 6; y <= box.bottom() + 6; ++y) {
        for (int x = box.left() - 6; x <= box.right() + 6; ++x) {
            const double a = std::clamp((r + 12 - std::hypot(x - centre.x(), y - centre.y())) / 12.0, 0.0, 1.0);
            const QRgb was = image->pixel(x, y);
            auto mix = [a](int from, int to) { return int(std::lround(from + a * (to - from))); };
            image->setPixel(x, y, qRgb(mix(qRed(was), 210), mix(qGreen(was), 40), mix(qBlue(was), 40)));
        }
    }
}

} // namespace

// Auto mode makes the regions' patches ahead on a worker: what a hover shows
// and a click writes must be what the engine makes for the image, view and
// threshold as they are at that moment, never what was made for earlier ones.
class PreviewPrefetchTest : public QObject {
    Q_OBJECT

private:
    QImage original;
    QImage view;
    QImage otherView;
    std::unique_ptr<ScribbleArea> canvas;
    std::unique_ptr<AutoTool> tool;
    // Used with two views: the window's engine, with both.
    std::unique_ptr<ReplacementEngine> shared;

    QImage& image() { return *canvas->workingImage(); }

    void hover(QPoint pos)
    {
        QMouseEvent event(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.get(), &event);
    }

    void press(QPoint pos) { QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, pos); }

    std::vector<std::unique_ptr<SceneView>> bothViews()
    {
        std::vector<std::unique_ptr<SceneView>> views;
        views.push_back(SceneView::inMemory(&view, fullCorners()));
        views.push_back(SceneView::inMemory(&otherView, fullCorners()));
        return views;
    }

    // A canvas at zoom 1 with the tool current; with twoViews the tool asks
    // an engine that holds both views, as in the window.
    void start(bool twoViews)
    {
        canvas = std::make_unique<ScribbleArea>();
        canvas->resize(Width, Height);
        canvas->setImage(new QImage(original));
        canvas->setZoom(1.0f);
        canvas->setView(&view, QPolygon(QRect(0, 0, Width, Height), true));
        tool = std::make_unique<AutoTool>(canvas.get());
        if (twoViews) {
            shared = std::make_unique<ReplacementEngine>();
            shared->setViews(bothViews());
            tool->setEngine(shared.get(), [this] { return bothViews(); });
        }
        canvas->setTool(tool.get());
    }

    // Waits until the patch of every candidate has been made ahead.
    void waitUntilAllMade()
    {
        QSignalSpy made(tool.get(), &AutoTool::patchMade);
        for (int i = 0; i < tool->candidateAreas().size(); ++i) {
            PreviewPrefetch::Ready ready;
            while (!tool->prefetch()->take(i, &ready))
                QVERIFY(made.wait());
        }
    }

    int candidateAt(QPoint p) const
    {
        for (int i = 0; i < tool->candidateAreas().size(); ++i) {
            if (tool->candidateAreas()[i].containsPoint(p, Qt::OddEvenFill))
                return i;
        }
        return -1;
    }

    // What the engine makes, with nothing made ahead, for the region at p:
    // its regions found in regionsImage, its patch for patchImage.
    static ReplacementPatch freshPatch(ReplacementEngine* engine, const QImage& regionsImage, const QImage& patchImage,
                                       const QImage& selected, int slider, QPoint p)
    {
        const QPolygon outline(QRect(0, 0, Width, Height), true);
        const ColorThreshold threshold = ColorThreshold::fromSlider(slider);
        const QList<JudgedRegion> regions = engine->findRegions(regionsImage, selected, outline, threshold);
        for (const JudgedRegion& region : regions) {
            if (region.verdict == RegionVerdict::MainObject && region.outline.containsPoint(p, Qt::OddEvenFill))
                return engine->patchFor(patchImage, selected, outline, region, regions, threshold);
        }
        return {};
    }

private slots:
    void init()
    {
        view = texturedBackground(0);
        otherView = view.copy();
        original = view.copy();
        QPainter painter(&original);
        painter.fillRect(First, QColor(200, 40, 40));
        painter.end();
        paintSoftObject(&original, Second);
    }

    void cleanup()
    {
        canvas.reset();
        tool.reset();
        shared.reset();
    }

    // Moving on before the preview is made changes nothing: when the patch
    // comes, no preview is painted over the region left or another one.
    void hoverLeftBeforeItsPreviewChangesNothing_data()
    {
        QTest::addColumn<QPoint>("leftFor");
        QTest::newRow("bare ground") << Off;
        QTest::newRow("another region") << Second.center();
    }

    void hoverLeftBeforeItsPreviewChangesNothing()
    {
        QFETCH(QPoint, leftFor);
        start(false);
        QCOMPARE(tool->candidateAreas().size(), 2);
        tool->prefetch()->setHeld(true);
        const QImage unhovered = canvas->grab().toImage();

        hover(First.center());
        QVERIFY(tool->hoveredIndex() >= 0);
        // Waiting for the background costs the hover no busy cursor.
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(tool->hoveredPatch().isEmpty());
        hover(leftFor);
        QCOMPARE(tool->hoveredIndex(), candidateAt(leftFor));

        QSignalSpy shown(tool.get(), &AutoTool::previewShown);
        tool->prefetch()->setHeld(false);
        waitUntilAllMade();
        const QImage now = canvas->grab().toImage();
        // The region left shows the photo's own pixels, as without a hover.
        QCOMPARE(now.pixel(First.center()), unhovered.pixel(First.center()));
        QCOMPARE(now.copy(First.adjusted(4, 4, -4, -4)), unhovered.copy(First.adjusted(4, 4, -4, -4)));
        if (tool->hoveredIndex() < 0) {
            QVERIFY(shown.isEmpty());
            QVERIFY(tool->hoveredPatch().isEmpty());
        } else {
            // Only the region under the pointer is previewed.
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown.front().front().toInt(), tool->hoveredIndex());
            QVERIFY(tool->hoveredPatch().rect.contains(Second));
            QVERIFY(!tool->hoveredPatch().rect.intersects(First));
        }
        QCOMPARE(image(), original);
        QCOMPARE(canvas->undo()->count(), 0);
    }

    // A patch made ahead is shown at once and is exactly what the engine
    // makes for the region, and the click writes exactly it.
    void previewMadeAheadIsWhatTheClickWrites_data()
    {
        QTest::addColumn<bool>("twoViews");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("one view, hard edge") << false << First.center();
        QTest::newRow("one view, soft edge") << false << Second.center();
        QTest::newRow("two views, the window's engine") << true << First.center();
    }

    void previewMadeAheadIsWhatTheClickWrites()
    {
        QFETCH(bool, twoViews);
        QFETCH(QPoint, at);
        start(twoViews);
        waitUntilAllMade();
        ReplacementEngine fresh;
        if (twoViews)
            fresh.setViews(bothViews());
        const ReplacementPatch expected = freshPatch(&fresh, original, original, view, 30, at);
        QVERIFY(!expected.isEmpty());

        QSignalSpy shown(tool.get(), &AutoTool::previewShown);
        hover(at);
        QCOMPARE(shown.size(), 1); // at once, not when some later event comes
        const ReplacementPatch patch = tool->hoveredPatch();
        const QImage preview = tool->hoveredPreview();
        QCOMPARE(patch.rect, expected.rect);
        QCOMPARE(preview, expected.preview(original));

        press(at);
        QCOMPARE(canvas->undo()->count(), 1);
        QCOMPARE(image().copy(patch.rect), preview);
        QImage outside = image();
        QPainter(&outside).drawImage(patch.rect.topLeft(), original.copy(patch.rect));
        QCOMPARE(outside, original);
        canvas->undo()->undo();
        QCOMPARE(image(), original);
    }

    // Patches made for an earlier view, threshold or image are never shown
    // nor written: the click writes what the engine makes for the state as
    // it is, even while the worker has not made it yet.
    void staleWorkIsNeverWritten_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("another view selected") << "view" << First.center();
        QTest::newRow("another threshold") << "threshold" << Second.center();
        QTest::newRow("the photo changed beside the region") << "image" << First.center();
    }

    void staleWorkIsNeverWritten()
    {
        QFETCH(QString, change);
        QFETCH(QPoint, at);
        // Another background behind the first object only.
        QPainter(&otherView).drawImage(First.topLeft(), texturedBackground(7), First);
        start(false);
        waitUntilAllMade();
        hover(at);
        const QImage before = tool->hoveredPreview();
        QVERIFY(!before.isNull());
        hover(Off);

        tool->prefetch()->setHeld(true);
        const QImage* selected = &view;
        int slider = 30;
        QImage regionsImage = original;
        if (change == "view") {
            selected = &otherView;
            canvas->setView(&otherView, QPolygon(QRect(0, 0, Width, Height), true));
        } else if (change == "threshold") {
            slider = 3;
            tool->setThreshold(slider);
        } else {
            // Changed behind the tool's back, as an undo of a stroke in auto
            // mode does: the regions stay, the pixels around them do not.
            QPainter(&image()).fillRect(First.adjusted(-4, -4, 4, -First.height()), QColor(20, 20, 220));
        }
        ReplacementEngine fresh;
        const ReplacementPatch expected = freshPatch(&fresh, regionsImage, image(), *selected, slider, at);
        QVERIFY(!expected.isEmpty());
        const QImage expectedPreview = expected.preview(image());
        QVERIFY2(expectedPreview != before, "the fixture must make the change matter");

        hover(at);
        // Nothing made for the earlier state is shown.
        QVERIFY(tool->hoveredPreview().isNull() || tool->hoveredPreview() == expectedPreview);
        press(at);
        tool->prefetch()->setHeld(false);
        QCOMPARE(canvas->undo()->count(), 1);
        QCOMPARE(image().copy(expected.rect), expectedPreview);
    }
};

TANDREL_TEST(PreviewPrefetchTest)
#include "PreviewPrefetchTest.moc"
