#pragma once

#include <QPolygon>

#include <vector>

// The inside of a polygon row by row, under the odd-even rule, with exactly
// the crossings QPolygon::containsPoint(p, Qt::OddEvenFill) counts: a pixel
// (x, y) is inside when an odd number of crossings of row y lie at or left of
// x. Computing the crossings once per row lets callers walk spans instead of
// testing every pixel against every edge.
class PolygonSpans {
public:
    explicit PolygonSpans(const QPolygon& polygon);

    bool isEmpty() const { return edges.empty(); }
    // Smallest and largest row that can hold inside pixels (top > bottom when none).
    int top() const { return minY; }
    int bottom() const { return maxY; }

    // Sorted crossings of row y; pixels x with crossings[2k] <= x < crossings[2k+1] are inside.
    // An odd count (impossible for a closed polygon) leaves the last span open to the right.
    void crossings(int y, std::vector<int>& out) const;
    // Inclusive [first, last] pairs of inside pixels of row y, clipped to [left, right].
    void spans(int y, int left, int right, std::vector<int>& out) const;

    bool contains(int x, int y) const;

private:
    struct Edge {
        int x1, y1, y2; // y1 < y2; rows y1 .. y2 - 1 cross the edge
        double slope; // (x2 - x1) / (y2 - y1)
    };
    std::vector<Edge> edges;
    int minY = 0;
    int maxY = -1;
    mutable std::vector<int> scratch;
};
