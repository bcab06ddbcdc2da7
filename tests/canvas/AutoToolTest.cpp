#include "TestRegistry.h"
#include "TestSupport.h"

#include "canvas/AutoTool.h"
#include "canvas/ScribbleArea.h"
#include "engine/replacement/SceneView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int Width = 200;
constexpr int Height = 200;
const QColor Grey(100, 100, 100);
const QRect Patch(50, 50, 60, 60);
const QRect SecondPatch(140, 20, 40, 30);
// Where only the view holds an object.
const QRect ViewsOwnPatch(30, 140, 40, 30);
const QColor ViewObjectColour(40, 40, 200);

} // namespace

// A real canvas at zoom 1 (widget and image coordinates coincide) with a
// main image that holds two objects (rectangles) where the view shows the
// flat background.
class AutoToolTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScribbleArea> canvas;
    std::unique_ptr<AutoTool> tool;
    QImage original;
    QImage view;

    QImage& image() { return *canvas->workingImage(); }

    void hover(QPoint pos)
    {
        QMouseEvent event(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.get(), &event);
    }

    // Hovers a candidate and waits until its preview, made in the background, is on screen.
    void hoverUntilPreviewed(QPoint pos)
    {
        QSignalSpy shown(tool.get(), &AutoTool::previewShown);
        hover(pos);
        QVERIFY(tool->hoveredIndex() >= 0);
        if (shown.isEmpty())
            QVERIFY(shown.wait());
    }

    void click(QPoint pos, Qt::MouseButton button = Qt::LeftButton)
    {
        hover(pos);
        QTest::mouseClick(canvas.get(), button, Qt::NoModifier, pos);
    }

    void start(const QPolygon& outline)
    {
        canvas = std::make_unique<ScribbleArea>();
        canvas->resize(Width, Height);
        canvas->setImage(new QImage(original));
        canvas->setZoom(1.0f);
        canvas->setView(&view, outline);
        tool = std::make_unique<AutoTool>(canvas.get());
        canvas->setTool(tool.get());
    }

    static QPolygon fullOutline() { return QPolygon(QRect(0, 0, Width, Height), true); }

    // Both photographs hold an object at Patch (of other colours), so nobody
    // can tell which shows the background; the view alone holds one at
    // ViewsOwnPatch; the photo alone at SecondPatch.
    void startWithEveryVerdict()
    {
        QPainter painter(&view);
        painter.fillRect(Patch, ViewObjectColour);
        painter.fillRect(ViewsOwnPatch, ViewObjectColour);
        painter.end();
        start(fullOutline());
    }

private slots:
    void init()
    {
        view = TestSupport::filledImage(Width, Height, Grey);
        original = view.copy();
        QPainter painter(&original);
        painter.fillRect(Patch, QColor(200, 40, 40));
        painter.fillRect(SecondPatch, QColor(40, 200, 40));
        painter.end();
        start(fullOutline());
    }

    void cleanup()
    {
        canvas.reset();
        tool.reset();
    }

    void thresholdIsTenTimesSlider()
    {
        QCOMPARE(tool->currentThreshold(), 300);
        tool->setThreshold(20);
        QCOMPARE(tool->currentThreshold(), 200);
    }

    void candidatesOnActivation()
    {
        QCOMPARE(tool->candidateAreas().size(), 2);
        canvas->setView(nullptr, QPolygon());
        QVERIFY(tool->candidateAreas().isEmpty());
        click(QPoint(80, 80));
        QCOMPARE(canvas->undo()->count(), 0);
    }

    void clickReplacesAndUndoRestores()
    {
        hover(QPoint(80, 80));
        QVERIFY(tool->hoveredIndex() >= 0);
        const QPolygon candidate = tool->candidateAreas()[tool->hoveredIndex()];
        click(QPoint(80, 80));
        QCOMPARE(canvas->undo()->count(), 1); // one macro
        // The whole region, its right column and bottom row included, and
        // nothing of the other region.
        QCOMPARE(candidate.boundingRect(), Patch);
        QImage expected = original;
        QPainter(&expected).drawImage(Patch.topLeft(), view, Patch);
        QCOMPARE(image(), expected);
        QVERIFY(image().pixel(Patch.center()) == view.pixel(Patch.center()));
        // The replaced region has left the outlines; the other one stays.
        QCOMPARE(tool->candidateAreas().size(), 1);
        QCOMPARE(tool->candidateAreas()[0].boundingRect(), SecondPatch);
        QCOMPARE(tool->hoveredIndex(), -1);

        canvas->undo()->undo();
        QCOMPARE(image(), original);
        QCOMPARE(tool->candidateAreas().size(), 2);

        // After a redo the outlines match the pixels again.
        canvas->undo()->redo();
        QCOMPARE(tool->candidateAreas().size(), 1);
        QCOMPARE(image().pixel(80, 80), view.pixel(80, 80));
    }

    // The preview shows exactly the pixels the click then writes, soft edge
    // and blend included, and the click changes nothing else.
    void previewIsWhatTheClickWrites()
    {
        hoverUntilPreviewed(QPoint(80, 80));
        const ReplacementPatch patch = tool->hoveredPatch();
        QVERIFY(!patch.isEmpty());
        QVERIFY(patch.rect.contains(Patch));
        const QImage previewed = patch.preview(image());
        click(QPoint(80, 80));
        QCOMPARE(image().copy(patch.rect), previewed);
        QImage outside = image();
        QPainter(&outside).drawImage(patch.rect.topLeft(), original.copy(patch.rect));
        QCOMPARE(outside, original);
    }

    // What the canvas paints under the pointer, not a preview the test makes
    // itself, is pixel for pixel what the click then writes. A ground that
    // changes from pixel to pixel shows a preview placed a pixel off; the
    // outlines drawn over it are left out of the comparison.
    void paintedPreviewIsWhatTheClickWrites()
    {
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                view.setPixel(x, y, qRgb(x, y, (x + 2 * y) / 3));
        original = view.copy();
        QPainter painter(&original);
        painter.fillRect(Patch, QColor(200, 40, 40));
        painter.end();
        start(fullOutline());

        hover(Patch.center());
        QTRY_VERIFY(!tool->hoveredPatch().isEmpty());
        const QRect rect = tool->hoveredPatch().rect;
        QVERIFY(rect.contains(Patch));
        const QImage painted = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage outlines(original.size(), QImage::Format_RGB32);
        outlines.fill(Qt::black);
        QPainter outliner(&outlines);
        outliner.setPen(QPen(Qt::white, 12));
        for (const QPolygon& candidate : tool->candidateAreas())
            outliner.drawPolygon(candidate);
        outliner.end();

        click(Patch.center());
        QCOMPARE(canvas->undo()->count(), 1);
        int compared = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (outlines.pixel(x, y) != qRgb(0, 0, 0))
                    continue;
                const QPoint shown = canvas->imageToWidget(QPoint(x, y));
                QVERIFY2(painted.pixel(shown) == image().pixel(x, y),
                         qPrintable(QString("painted %1, written %2 at %3,%4")
                                        .arg(painted.pixel(shown), 0, 16)
                                        .arg(image().pixel(x, y), 0, 16)
                                        .arg(x)
                                        .arg(y)));
                ++compared;
            }
        }
        QVERIFY(compared > Patch.width() * Patch.height() / 2);
    }

    void holeIsReplacedWhole()
    {
        // The hole differs too little to count, but lies inside the region.
        QPainter(&original).fillRect(QRect(70, 70, 20, 20), QColor(105, 105, 105));
        start(fullOutline());
        QCOMPARE(tool->candidateAreas().size(), 2);
        click(QPoint(55, 55));
        QCOMPARE(image().pixel(80, 80), view.pixel(80, 80));
        QCOMPARE(image().pixel(55, 55), view.pixel(55, 55));
    }

    // The object reaches beyond the view's footprint: the click takes the
    // view's pixels inside it and makes the rest from the photo's own
    // surroundings, so no part of the object stays; nothing away from it changes.
    void objectBeyondOutlineIsMadeFromTheSurroundings()
    {
        const QRect object(90, 60, 100, 90);
        original = view.copy();
        QPainter painter(&original);
        painter.fillRect(object, QColor(200, 40, 40));
        painter.end();
        const QPolygon outline({ QPoint(30, 20), QPoint(170, 40), QPoint(160, 180), QPoint(20, 150) });
        start(outline);
        QCOMPARE(tool->candidateAreas().size(), 1);
        click(QPoint(100, 100));
        const QRect near = object.adjusted(-12, -12, 12, 12);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                const QRgb now = image().pixel(x, y);
                if (object.contains(x, y))
                    QVERIFY2(std::abs(qRed(now) - Grey.red()) + std::abs(qGreen(now) - Grey.green()) < 30,
                             qPrintable(QString("%1,%2").arg(x).arg(y)));
                else if (now != original.pixel(x, y))
                    QVERIFY2(near.contains(x, y), qPrintable(QString("%1,%2").arg(x).arg(y)));
            }
        }
    }

    void clicksThatDoNothing()
    {
        click(QPoint(10, 190)); // no candidate there
        click(QPoint(80, 80), Qt::RightButton);
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(image(), original);
    }

    void hoverFollowsPointer()
    {
        hoverUntilPreviewed(QPoint(80, 80));
        QCOMPARE(tool->hoveredIndex(), tool->candidateAreas()[0].boundingRect() == Patch ? 0 : 1);
        const QImage shown = canvas->grab().toImage();
        QCOMPARE(shown.pixel(80, 80), view.pixel(80, 80)); // the view through the candidate
        hover(QPoint(10, 190));
        QCOMPARE(tool->hoveredIndex(), -1);

        // A new threshold drops the hover until the pointer moves again.
        hover(QPoint(80, 80));
        tool->setThreshold(40);
        QCOMPARE(tool->hoveredIndex(), -1);
        QCOMPARE(tool->candidateAreas().size(), 2);
    }

    // The warp blends its black fill into the outline's outer pixels: a line
    // there is never offered, nor joined to a region beside it.
    void outlineEdgeIsLeftOut()
    {
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                if (x < 2 || y < 2 || x >= Width - 2 || y >= Height - 2)
                    view.setPixel(x, y, qRgb(30, 30, 30));
            }
        }
        tool->findCandidates();
        QCOMPARE(tool->candidateAreas().size(), 2);
        for (const QPolygon& candidate : tool->candidateAreas())
            QVERIFY(candidate.boundingRect() == Patch || candidate.boundingRect() == SecondPatch);
    }

    // A region with a blurred edge is taken with its faint band: no ring of
    // the edge stays behind, and the seam blends in.
    void softEdgeTakenWhole()
    {
        const QPoint centre(80, 80);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                // Full colour to radius 25, fading to nothing over 12 pixels.
                const double a = std::clamp((37.0 - std::hypot(x - centre.x(), y - centre.y())) / 12.0, 0.0, 1.0);
                auto mix = [a](int from, int to) { return int(std::lround(from + a * (to - from))); };
                original.setPixel(x, y, qRgb(mix(Grey.red(), 200), mix(Grey.green(), 40), mix(Grey.blue(), 40)));
            }
        }
        start(fullOutline());
        click(centre);
        QCOMPARE(canvas->undo()->count(), 1);
        int worst = 0;
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                const QRgb r = image().pixel(x, y), v = view.pixel(x, y);
                worst = std::max({ worst, std::abs(qRed(r) - qRed(v)), std::abs(qGreen(r) - qGreen(v)),
                                   std::abs(qBlue(r) - qBlue(v)) });
            }
        }
        QVERIFY2(worst <= 6, qPrintable(QString("a ring of %1 levels is left").arg(worst)));
        canvas->undo()->undo();
        QCOMPARE(image(), original);
    }

    // Offered is exactly what removing everything removes: the photo's own
    // objects, not the regions nobody can judge.
    void offeredIsWhatRemoveAllRemoves()
    {
        startWithEveryVerdict();
        QCOMPARE(tool->candidateAreas().size(), 1);
        QCOMPARE(tool->candidateAreas().front().boundingRect(), SecondPatch);
        QCOMPARE(tool->undecidedAreas().size(), 1);
        QCOMPARE(tool->undecidedAreas().front().boundingRect(), Patch);
        QCOMPARE(tool->viewsOwnAreas().size(), 1);

        ReplacementEngine engine;
        std::vector<std::unique_ptr<SceneView>> views;
        views.push_back(SceneView::inMemory(
            &view, { cv::Point2f(0, 0), cv::Point2f(Width, 0), cv::Point2f(Width, Height), cv::Point2f(0, Height) }));
        engine.setViews(std::move(views));
        const ReplacementEngine::Removal removal = engine.planRemoval(original, ColorThreshold());
        QCOMPARE(removal.replaced.size(), tool->candidateAreas().size());
        QCOMPARE(removal.replaced.front().boundingRect(), tool->candidateAreas().front().boundingRect());
        QCOMPARE(removal.uncertain, 1);
    }

    void clickSaysWhyNothingChanges_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<bool>("withView");
        QTest::addColumn<int>("hint"); // -1: none
        QTest::addColumn<bool>("message");
        QTest::newRow("off every region: the photos agree")
            << QPoint(10, 100) << true << int(AbstractTool::Hint::NothingOutlined) << false;
        QTest::newRow("on a region nobody can judge")
            << Patch.center() << true << int(AbstractTool::Hint::Undecided) << false;
        QTest::newRow("on the view's own object") << ViewsOwnPatch.center() << true << -1 << true;
        QTest::newRow("without a view") << Patch.center() << false << int(AbstractTool::Hint::NoView) << false;
    }

    // A click that can change nothing changes nothing and says why; no
    // region it cannot replace is previewed.
    void clickSaysWhyNothingChanges()
    {
        QFETCH(QPoint, pos);
        QFETCH(bool, withView);
        QFETCH(int, hint);
        QFETCH(bool, message);
        startWithEveryVerdict();
        if (!withView)
            canvas->setView(nullptr, QPolygon());
        QSignalSpy hints(tool.get(), &AbstractTool::hint);
        QSignalSpy messages(tool.get(), &AutoTool::message);
        hover(pos);
        QCOMPARE(tool->hoveredIndex(), -1);
        QVERIFY(tool->hoveredPatch().isEmpty());
        click(pos);
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(image(), original);
        QCOMPARE(hints.count(), hint < 0 ? 0 : 1);
        if (hint >= 0)
            QCOMPARE(hints.front().front().value<AbstractTool::Hint>(), AbstractTool::Hint(hint));
        QCOMPARE(messages.count(), message ? 1 : 0);
    }

    void higherThresholdDropsWeakRegions()
    {
        // (200-100)^2 + 2 * (100-40)^2 = 17200: the patches vanish above it.
        tool->setThreshold(1720);
        QCOMPARE(tool->candidateAreas().size(), 2);
        tool->setThreshold(1721);
        QVERIFY(tool->candidateAreas().isEmpty());
    }
};

TANDREL_TEST(AutoToolTest)
#include "AutoToolTest.moc"
