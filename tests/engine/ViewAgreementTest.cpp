/*
 * Feeds hand-made agreement matrices to ViewAgreement::largestGroup and compares the group it
 * returns with the expected one. The data function describes each case by its candidate views, the
 * matrix size and the agreeing pairs; the test function turns the pairs into a symmetric matrix
 * and makes the call. An empty expected list stands for "no group", which covers both no agreement
 * and a tie for the largest. The cases share no state, so their order does not matter.
 */
#include "TestRegistry.h"

#include "engine/replacement/ViewAgreement.h"

#include <QPair>
#include <QTest>
#include <QVector>

#include <vector>

namespace {

using Pairs = QVector<QPair<int, int>>;

// Every pair of the views in group agrees.
Pairs allPairsOf(const QVector<int>& group)
{
    Pairs pairs;
    // Starting j behind i gives each pair once and no view paired with itself: { 2, 3, 4 } yields
    // (2,3), (2,4) and (3,4).
    for (int i = 0; i < group.size(); ++i)
        for (int j = i + 1; j < group.size(); ++j)
            pairs.append({ group[i], group[j] });
    return pairs;
}

QVector<int> range(int from, int count)
{
    // The second argument is a count, not an end: range(7, 5) is 7, 8, 9, 10, 11.
    QVector<int> views;
    for (int i = 0; i < count; ++i)
        views.append(from + i);
    return views;
}

} // namespace

Q_DECLARE_METATYPE(Pairs)

// Which views make the background's group: the largest whose members agree
// pairwise, and only when no other group is as large.
class ViewAgreementTest : public QObject {
    Q_OBJECT
private slots:
    void largestGroupChoice_data()
    {
        QTest::addColumn<QVector<int>>("members"); // indices into the agreement matrix
        QTest::addColumn<int>("views"); // the matrix's size
        QTest::addColumn<Pairs>("agreeing");
        QTest::addColumn<QVector<int>>("expected");

        QTest::newRow("no two agree") << range(0, 3) << 3 << Pairs() << QVector<int>();
        QTest::newRow("one pair") << range(0, 3) << 3 << Pairs { { 1, 2 } } << QVector<int> { 1, 2 };
        QTest::newRow("two disjoint agreeing pairs: no group")
            << range(0, 4) << 4 << Pairs { { 0, 1 }, { 2, 3 } } << QVector<int>();
        // Views 0 and 2 do not agree, so the three are no group, and { 0, 1 } ties with { 1, 2 }
        // at two members.
        QTest::newRow("a chain of two pairs: no group")
            << range(0, 3) << 3 << Pairs { { 0, 1 }, { 1, 2 } } << QVector<int>();
        QTest::newRow("a group of three beside a pair: the three")
            << range(0, 5) << 5 << Pairs { { 0, 1 } } + allPairsOf({ 2, 3, 4 }) << QVector<int> { 2, 3, 4 };
        QTest::newRow("two groups of three sharing a view: no group")
            << range(0, 5) << 5 << allPairsOf({ 0, 1, 2 }) + allPairsOf({ 2, 3, 4 }) << QVector<int>();
        // Members that cannot be compared are left out of the search.
        QTest::newRow("a group of three among some of the views")
            << QVector<int> { 1, 3, 4, 6 } << 7 << allPairsOf({ 0, 1, 2 }) + allPairsOf({ 3, 4, 6 })
            << QVector<int> { 3, 4, 6 };
        QTest::newRow("all agree") << range(0, 6) << 6 << allPairsOf(range(0, 6)) << range(0, 6);
        // Beyond the exhaustive search's limit the groups are grown greedily.
        QTest::newRow("fourteen views, two groups of five: no group")
            << range(0, 14) << 14 << allPairsOf(range(0, 5)) + allPairsOf(range(7, 5)) << QVector<int>();
        QTest::newRow("fourteen views, six beside five: the six")
            << range(0, 14) << 14 << allPairsOf(range(0, 5)) + allPairsOf(range(7, 6)) << range(7, 6);
        // The extra pair { 0, 2 } lies outside the five and must not draw the search away from
        // them.
        QTest::newRow("fourteen views, the five agreeing ones interleaved")
            << range(0, 14) << 14 << allPairsOf({ 1, 4, 7, 10, 13 }) + Pairs { { 0, 2 } }
            << QVector<int> { 1, 4, 7, 10, 13 };
        QTest::newRow("fourteen views, all agree") << range(0, 14) << 14 << allPairsOf(range(0, 14)) << range(0, 14);
    }

    void largestGroupChoice()
    {
        QFETCH(QVector<int>, members);
        QFETCH(int, views);
        QFETCH(Pairs, agreeing);
        QFETCH(QVector<int>, expected);
        // Pairs name each agreement once, so both halves of the matrix are filled; the diagonal
        // stays false.
        std::vector<std::vector<bool>> agree(size_t(views), std::vector<bool>(size_t(views), false));
        for (const auto& pair : agreeing)
            agree[size_t(pair.first)][size_t(pair.second)] = agree[size_t(pair.second)][size_t(pair.first)] = true;
        const std::vector<int> group
            = ViewAgreement::largestGroup(std::vector<int>(members.begin(), members.end()), agree);
        // The comparison minds the order, so the group has to come back in ascending view order.
        QCOMPARE(QVector<int>(group.begin(), group.end()), expected);
    }
};

TANDREL_TEST(ViewAgreementTest)
#include "ViewAgreementTest.moc"
