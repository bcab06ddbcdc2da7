/*
 * Checks the two verdicts of SceneCheck: one on a four-corner outline against the size of the main
 * image, one on how well patches of two photos agree. Qt Test first calls a _data method to fill a
 * table, then runs the method of the same name without the suffix once per row. A refusal must
 * carry the matching failure kind and a reason text, and a pass must carry neither.
 */
#include "TestRegistry.h"

#include "engine/alignment/SceneCheck.h"

#include <QTest>

using Outline = std::vector<cv::Point2f>;
Q_DECLARE_METATYPE(Outline)
Q_DECLARE_METATYPE(AlignmentFailure)

class SceneCheckTest : public QObject {
    Q_OBJECT
private slots:
    void outlines_data();
    void outlines();
    void patchEvidence_data();
    void patchEvidence();
};

void SceneCheckTest::outlines_data()
{
    QTest::addColumn<Outline>("outline");
    QTest::addColumn<bool>("passed");
    // The main image is 400 x 300.
    QTest::newRow("its own rectangle") << Outline{{0, 0}, {400, 0}, {400, 300}, {0, 300}} << true;
    QTest::newRow("turned 25 deg, zoomed 0.75, tilted")
        << Outline{{120, 40}, {390, 170}, {280, 420}, {10, 270}} << true;
    QTest::newRow("mirrored") << Outline{{400, 0}, {0, 0}, {0, 300}, {400, 300}} << false;
    QTest::newRow("bow tie") << Outline{{0, 0}, {400, 300}, {400, 0}, {0, 300}} << false;
    QTest::newRow("one corner folded in") << Outline{{0, 0}, {400, 0}, {100, 80}, {0, 300}} << false;
    QTest::newRow("collapsed to a line") << Outline{{0, 0}, {200, 0}, {400, 0}, {100, 0}} << false;
    QTest::newRow("shrunk to a speck") << Outline{{10, 10}, {40, 10}, {40, 30}, {10, 30}} << false;
    // The 20 is a factor of area: 1800 x 1350 is 2,430,000 pixels against the main image's
    // 120,000, while each side grows only 4.5 times.
    QTest::newRow("blown up 20 times") << Outline{{0, 0}, {1800, 0}, {1800, 1350}, {0, 1350}} << false;
    QTest::newRow("corner at infinity") << Outline{{0, 0}, {INFINITY, 0}, {400, 300}, {0, 300}} << false;
    QTest::newRow("three corners") << Outline{{0, 0}, {400, 0}, {400, 300}} << false;
}

void SceneCheckTest::outlines()
{
    QFETCH(Outline, outline);
    QFETCH(bool, passed);
    const SceneCheck::Verdict verdict = SceneCheck::checkOutline(outline, QSize(400, 300));
    QCOMPARE(verdict.passed(), passed);
    QCOMPARE(verdict.failure, passed ? AlignmentFailure::None : AlignmentFailure::BadOutline);
    QCOMPARE(verdict.reason.isEmpty(), passed);
}

void SceneCheckTest::patchEvidence_data()
{
    QTest::addColumn<int>("patches");
    QTest::addColumn<int>("agreeing");
    QTest::addColumn<double>("correlation");
    QTest::addColumn<double>("coverage");
    QTest::addColumn<bool>("passed");
    QTest::newRow("same scene, object hides some patches") << 200 << 170 << 0.95 << 0.9 << true;
    // 11 of 200 is 5.5 %. Four point pairs already fix a homography, so a handful of patches can
    // fit one even between unrelated photos.
    QTest::newRow("a homography fits any eight patches") << 200 << 11 << 0.9 << 0.5 << false;
    QTest::newRow("a third agree, no more") << 90 << 26 << 0.9 << 0.8 << false;
    QTest::newRow("agree but do not correlate") << 100 << 90 << 0.3 << 0.9 << false;
    // The agreeing share (0.9) and the correlation (0.95) match or beat those of the passing row,
    // so the coverage of 0.15 has to cause the refusal.
    QTest::newRow("agreeing patches in one strip") << 100 << 90 << 0.95 << 0.15 << false;
    QTest::newRow("nothing textured") << 0 << 0 << 0.0 << 0.0 << false;
}

void SceneCheckTest::patchEvidence()
{
    QFETCH(int, patches);
    QFETCH(int, agreeing);
    QFETCH(double, correlation);
    QFETCH(double, coverage);
    QFETCH(bool, passed);
    HomographyRefiner::PatchResult evidence;
    evidence.patches = patches;
    evidence.agreeing = agreeing;
    evidence.correlation = correlation;
    evidence.coverage = coverage;
    const SceneCheck::Verdict verdict = SceneCheck::checkPatches(evidence);
    QCOMPARE(verdict.failure, passed ? AlignmentFailure::None : AlignmentFailure::DifferentScene);
    QCOMPARE(verdict.reason.isEmpty(), passed);
}

TANDREL_TEST(SceneCheckTest)
#include "SceneCheckTest.moc"
