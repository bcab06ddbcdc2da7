#pragma once

#include <QPolygon>

#include <vector>

// The pixels of one row that a polygon contains by the odd-even rule, as
// sorted, disjoint runs; exactly the points for which
// QPolygon::containsPoint(point, Qt::OddEvenFill) holds, found once per row
// instead of testing every pixel.
class OddEvenSpans {
public:
    struct Span {
        int first; // inclusive
        int last; // inclusive
    };

    explicit OddEvenSpans(const QPolygon& polygon);

    // Replaces spans with the runs of row y.
    void row(int y, std::vector<Span>& spans) const;

    // The rows any run can lie in (top > bottom when there are none).
    int top() const { return topRow; }
    int bottom() const { return bottomRow; }

private:
    struct Edge {
        int x1, y1, x2, y2; // y1 < y2
    };
    std::vector<Edge> edges;
    int topRow = 0;
    int bottomRow = -1;
    mutable std::vector<int> crossings;
};
