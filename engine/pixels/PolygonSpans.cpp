/*
 * Turns a polygon into the runs of pixels inside it, one row at a time. The constructor keeps the
 * sloping and upright edges with the rows they cover; each query then finds where its row crosses
 * them and pairs or counts the crossings. The const queries for spans and single pixels share one
 * scratch vector, so two threads must not use the same object at once.
 */
#include "engine/pixels/PolygonSpans.h"

#include <algorithm>
#include <climits>
#include <cmath>

PolygonSpans::PolygonSpans(const QPolygon& polygon)
{
    const int n = polygon.size();
    if (n == 0)
        return;
    minY = INT_MAX;
    maxY = INT_MIN;
    auto addEdge = [this](QPoint a, QPoint b) {
        if (a.y() == b.y())
            return; // horizontal edges never count as crossings
        if (b.y() < a.y())
            std::swap(a, b);
        const double slope = (double(b.x()) - double(a.x())) / (double(b.y()) - double(a.y()));
        edges.push_back({a.x(), a.y(), b.y(), slope});
        minY = std::min(minY, a.y());
        // An edge from y 2 to y 5 crosses rows 2, 3 and 4, so its last row is 4.
        maxY = std::max(maxY, b.y() - 1);
    };
    for (int i = 1; i < n; ++i)
        addEdge(polygon.at(i - 1), polygon.at(i));
    // Closes an outline whose last point does not repeat the first.
    if (polygon.at(n - 1) != polygon.at(0))
        addEdge(polygon.at(n - 1), polygon.at(0));
    if (edges.empty()) {
        minY = 0;
        maxY = -1;
    }
}

void PolygonSpans::crossings(int y, std::vector<int>& out) const
{
    out.clear();
    for (const Edge& e : edges) {
        // Leaving out the lower end makes a corner where one edge ends and the next goes on
        // downwards count once, not twice.
        if (y < e.y1 || y >= e.y2)
            continue;
        // Same operations in the same order as containsPoint, and the product
        // rounded on its own (no fused multiply-add), so both agree on every
        // crossing that lands on a whole column.
        volatile double offset = e.slope * (double(y) - double(e.y1));
        // The first whole column at or right of the edge: 3.2 becomes 4.
        const double x = std::ceil(double(e.x1) + offset);
        out.push_back(static_cast<int>(std::clamp(x, double(INT_MIN), double(INT_MAX))));
    }
    std::sort(out.begin(), out.end());
}

void PolygonSpans::spans(int y, int left, int right, std::vector<int>& out) const
{
    out.clear();
    if (left > right || y < minY || y > maxY)
        return;
    crossings(y, scratch);
    const size_t count = scratch.size();
    for (size_t i = 0; i < count; i += 2) {
        const int from = std::max(scratch[i], left);
        // Crossing i + 1 is the first pixel outside again.
        const int to = i + 1 < count ? std::min(static_cast<long long>(scratch[i + 1]) - 1, static_cast<long long>(right))
                                     : right;
        // Nothing is left when two crossings share a column or the span lies outside the limits.
        if (from <= to) {
            out.push_back(from);
            out.push_back(static_cast<int>(to));
        }
    }
}

bool PolygonSpans::contains(int x, int y) const
{
    if (y < minY || y > maxY)
        return false;
    crossings(y, scratch);
    // Crossings 2 and 5 give one at or left of x = 2, which is inside, and two for x = 5, which is
    // outside.
    const auto atOrLeft = std::upper_bound(scratch.begin(), scratch.end(), x) - scratch.begin();
    return (atOrLeft % 2) != 0;
}
