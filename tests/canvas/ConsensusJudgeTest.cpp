/*
 * Builds small flat-coloured photographs, wraps them as aligned views and checks which verdict the
 * judge gives for one fixed region. The table-driven test asks the judge directly, first with two
 * views and then with one. The second test hands a built judge to an AutoTool on a real canvas and
 * checks how the verdicts show up as candidate areas, as the view's own areas and in the reaction
 * to the mouse. The judge has to be built before it is asked or given to the tool.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/AlignedView.h"
#include "canvas/AutoTool.h"
#include "engine/replacement/ConsensusJudge.h"
#include "canvas/ScribbleArea.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <memory>
#include <vector>

// Lets the verdict travel through QVariant, which the test table's column and QFETCH need.
Q_DECLARE_METATYPE(ConsensusJudge::Verdict)

namespace {

constexpr int Width = 240;
constexpr int Height = 160;
const QRect Object(150, 50, 40, 40);

// A photograph of the flat scene, with an object of that colour (none when
// invalid) and a brightness offset on every channel.
QImage photo(QColor object, int offset = 0)
{
    QImage image = TestSupport::filledImage(Width, Height, QColor(110 + offset, 120 + offset, 100 + offset));
    if (object.isValid()) {
        QPainter painter(&image);
        painter.fillRect(Object, object);
    }
    return image;
}

std::unique_ptr<AlignedView> aligned(const QImage& image, const QRect& covered)
{
    auto view = std::make_unique<AlignedView>();
    *view->image = image;
    // QRect's right() and bottom() name the last pixel inside, so one is added to reach the outer
    // edge: a rectangle 240 wide from 0 has right() 239 and its outline ends at 240.
    view->outline = { cv::Point2f(float(covered.left()), float(covered.top())),
                      cv::Point2f(float(covered.right() + 1), float(covered.top())),
                      cv::Point2f(float(covered.right() + 1), float(covered.bottom() + 1)),
                      cv::Point2f(float(covered.left()), float(covered.bottom() + 1)) };
    return view;
}

} // namespace

// The consensus of all views decides whether a region found between the main
// image and the current view is an object to remove, the view's own, or done.
class ConsensusJudgeTest : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data()
    {
        QTest::addColumn<QImage>("main");
        QTest::addColumn<QImage>("view");
        QTest::addColumn<QImage>("other");
        QTest::addColumn<QRect>("otherCovers");
        QTest::addColumn<ConsensusJudge::Verdict>("verdict");
        const QRect all(0, 0, Width, Height);
        // A default QColor is invalid, which makes photo() leave the object out.
        const QColor none;
        QTest::newRow("main-only object: candidate")
            << photo(Qt::red) << photo(none) << photo(none) << all << ConsensusJudge::Verdict::Candidate;
        QTest::newRow("view-only object: the view's own")
            << photo(none) << photo(Qt::red) << photo(none) << all << ConsensusJudge::Verdict::ViewsOwn;
        QTest::newRow("both differ: candidate")
            << photo(Qt::red) << photo(Qt::blue) << photo(none) << all << ConsensusJudge::Verdict::Candidate;
        // The offsets put main at (118, 128, 108) and the view at (102, 112, 92). They are 16
        // apart on each channel, yet each is only 8 from the other view's (110, 120, 100).
        QTest::newRow("replaced earlier, both near the consensus: settled")
            << photo(none, 8) << photo(none, -8) << photo(none) << all << ConsensusJudge::Verdict::Settled;
        // The other view ends at x = 100 and the object starts at x = 150, so only the current
        // view covers the region and there is nothing to outvote it with.
        QTest::newRow("view-only object where one view covers: not judged")
            << photo(none) << photo(Qt::red) << photo(none) << QRect(0, 0, 100, Height)
            << ConsensusJudge::Verdict::Candidate;
        // Here main is the odd one out: both views show red where it shows plain ground.
        QTest::newRow("view-only object, the other view has it too: candidate")
            << photo(none) << photo(Qt::red) << photo(Qt::red) << all << ConsensusJudge::Verdict::Candidate;
    }

    void verdicts()
    {
        QFETCH(QImage, main);
        QFETCH(QImage, view);
        QFETCH(QImage, other);
        QFETCH(QRect, otherCovers);
        QFETCH(ConsensusJudge::Verdict, verdict);
        const auto current = aligned(view, QRect(0, 0, Width, Height));
        const auto second = aligned(other, otherCovers);
        ConsensusJudge judge;
        judge.build(main, { current.get(), second.get() });
        QVERIFY(!judge.isEmpty());
        QCOMPARE(judge.judge(main, view, QPolygon(Object, true), 300), verdict);

        // One view gives no consensus: everything stays a candidate.
        judge.build(main, { current.get() });
        // The same judge is built again on purpose: the consensus of the two views must not
        // survive the second build.
        QVERIFY(judge.isEmpty());
        QCOMPARE(judge.judge(main, view, QPolygon(Object, true), 300), ConsensusJudge::Verdict::Candidate);
    }

    // In the tool: the view's own object is outlined apart, and a click on
    // it changes nothing and says why.
    void toolLeavesTheViewsOwnObjectOut()
    {
        // Spans x 30 to 69, well clear of Object at 150 to 189, so the two differences are found
        // as separate regions.
        const QRect mainObject(30, 40, 40, 40);
        QImage main = photo(QColor());
        {
            QPainter painter(&main);
            painter.fillRect(mainObject, Qt::yellow);
        }
        const QImage view = photo(Qt::red);
        const auto current = aligned(view, QRect(0, 0, Width, Height));
        const auto second = aligned(photo(QColor()), QRect(0, 0, Width, Height));
        ConsensusJudge judge;
        judge.build(main, { current.get(), second.get() });

        ScribbleArea canvas;
        canvas.resize(Width, Height);
        canvas.setImage(new QImage(main));
        canvas.setZoom(1.0f);
        canvas.setView(current->image.get(), QPolygon(QRect(0, 0, Width, Height), true));
        AutoTool tool(&canvas);
        // The consensus is set before the canvas gets the tool, because the areas are read right
        // after setTool() with no call to findCandidates() in between.
        tool.setConsensus(&judge);
        canvas.setTool(&tool);
        QCOMPARE(tool.candidateAreas().size(), 1);
        QVERIFY(tool.candidateAreas().first().boundingRect().intersects(mainObject));
        QCOMPARE(tool.viewsOwnAreas().size(), 1);
        QVERIFY(tool.viewsOwnAreas().first().boundingRect().intersects(Object));

        QSignalSpy said(&tool, &AutoTool::message);
        const QPoint onOwn = Object.center();
        QMouseEvent move(QEvent::MouseMove, onOwn, canvas.mapToGlobal(onOwn), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &move);
        // Hovering over the view's own area selects no candidate, although the area is outlined.
        QCOMPARE(tool.hoveredIndex(), -1);
        QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, onOwn);
        QCOMPARE(said.count(), 1);
        QVERIFY(!said.first().first().toString().isEmpty());
        QCOMPARE(canvas.undo()->count(), 0);
        QVERIFY(*canvas.workingImage() == main);

        // Without the consensus the same region is offered, as with one view.
        tool.setConsensus(nullptr);
        // The tool already holds areas sorted by the consensus, so a new search is asked for
        // before they are read again.
        tool.findCandidates();
        QCOMPARE(tool.candidateAreas().size(), 2);
        QVERIFY(tool.viewsOwnAreas().isEmpty());
    }
};

TANDREL_TEST(ConsensusJudgeTest)
#include "ConsensusJudgeTest.moc"
