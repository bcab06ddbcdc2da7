/*
 * Feeds corner lists, good and broken, to BatchCleaner::outlineProblem and checks that the text it
 * returns is empty for the usable ones and not empty for the rest.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "BatchCleanFixture.h"

#include "tools/BatchCleaner.h"

#include <QTest>

#include <cmath>
#include <limits>

using Outline = std::vector<cv::Point2f>;
// Lets QTest keep an Outline in a QVariant, which addColumn and QFETCH need for a type of the
// test's own; it has to stand at global scope.
Q_DECLARE_METATYPE(Outline)

// The batch cleaner's check of an aligned view's outline.
class BatchCleanStepsTest : public QObject {
    Q_OBJECT
private slots:
    void outlineProblem_data()
    {
        QTest::addColumn<Outline>("outline");
        QTest::addColumn<bool>("usable");

        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("the view's own rectangle") << Outline { { 0, 0 }, { 400, 0 }, { 400, 300 }, { 0, 300 } } << true;
        QTest::newRow("turned and in perspective")
            << Outline { { 30, -20 }, { 420, 10 }, { 390, 330 }, { 10, 290 } } << true;
        QTest::newRow("half off the main image")
            << Outline { { 200, 150 }, { 600, 150 }, { 600, 450 }, { 200, 450 } } << true;
        // The same rectangle walked the other way: the turn at each corner changes sign.
        QTest::newRow("mirrored") << Outline { { 400, 0 }, { 0, 0 }, { 0, 300 }, { 400, 300 } } << false;
        QTest::newRow("folded into a bow tie") << Outline { { 0, 0 }, { 400, 0 }, { 0, 300 }, { 400, 300 } } << false;
        // The third corner lies inside the triangle of the others, so the outline turns the other
        // way there.
        QTest::newRow("not convex") << Outline { { 0, 0 }, { 400, 0 }, { 100, 100 }, { 0, 300 } } << false;
        QTest::newRow("all corners at the origin (no estimate)")
            << Outline { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } << false;
        QTest::newRow("squashed to a line") << Outline { { 0, 0 }, { 400, 0 }, { 400, 0.5f }, { 0, 0.5f } } << false;
        // 73 x 55 is 4015 of the view's 120000 square pixels, about a 30th by area; the next row
        // is about 30 times it.
        QTest::newRow("a 30th of the view") << Outline { { 0, 0 }, { 73, 0 }, { 73, 55 }, { 0, 55 } } << false;
        QTest::newRow("30 times the view") << Outline { { 0, 0 }, { 2191, 0 }, { 2191, 1643 }, { 0, 1643 } } << false;
        QTest::newRow("beside the main image")
            << Outline { { 500, 0 }, { 900, 0 }, { 900, 300 }, { 500, 300 } } << false;
        // Comparisons with NaN come out false, so a plain range check could let this corner
        // through.
        QTest::newRow("not a number") << Outline { { 0, 0 }, { 400, nan }, { 400, 300 }, { 0, 300 } } << false;
        QTest::newRow("three corners") << Outline { { 0, 0 }, { 400, 0 }, { 400, 300 } } << false;
    }

    // The main image and the view are both 400 x 300.
    void outlineProblem()
    {
        QFETCH(Outline, outline);
        QFETCH(bool, usable);
        const QString problem = BatchCleaner::outlineProblem(outline, QSize(400, 300));
        QVERIFY2(problem.isEmpty() == usable, qPrintable(problem));
    }
};

TANDREL_TEST(BatchCleanStepsTest)
#include "BatchCleanStepsTest.moc"
