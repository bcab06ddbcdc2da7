#include "canvas/OddEvenSpans.h"

#include <algorithm>
#include <climits>
#include <cmath>

OddEvenSpans::OddEvenSpans(const QPolygon& polygon)
{
    if (polygon.isEmpty())
        return;
    topRow = INT_MAX;
    bottomRow = INT_MIN;
    auto addEdge = [this](const QPoint& a, const QPoint& b) {
        // Horizontal edges never cross a row.
        if (a.y() == b.y())
            return;
        const Edge edge = a.y() < b.y() ? Edge { a.x(), a.y(), b.x(), b.y() } : Edge { b.x(), b.y(), a.x(), a.y() };
        edges.push_back(edge);
        topRow = std::min(topRow, edge.y1);
        bottomRow = std::max(bottomRow, edge.y2 - 1);
    };
    for (int i = 1; i < polygon.size(); ++i)
        addEdge(polygon[i - 1], polygon[i]);
    if (polygon.last() != polygon.first())
        addEdge(polygon.last(), polygon.first());
    if (edges.empty()) {
        topRow = 0;
        bottomRow = -1;
    }
}

void OddEvenSpans::row(int y, std::vector<Span>& spans) const
{
    spans.clear();
    if (y < topRow || y > bottomRow)
        return;
    crossings.clear();
    for (const Edge& e : edges) {
        if (y < e.y1 || y >= e.y2)
            continue;
        // The same expression the toolkit's point test evaluates, so that
        // crossings that land exactly on a pixel fall the same way.
        const double x = e.x1 + (double(e.x2 - e.x1) / double(e.y2 - e.y1)) * (y - e.y1);
        // A crossing at x counts for every pixel at or right of ceil(x).
        const double first = std::ceil(x);
        constexpr double limit = double(INT_MAX / 2);
        crossings.push_back(int(std::clamp(first, -limit, limit)));
    }
    std::sort(crossings.begin(), crossings.end());
    // A pixel is inside when an odd number of crossings lie at or left of it.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
        if (crossings[i + 1] > crossings[i])
            spans.push_back({ crossings[i], crossings[i + 1] - 1 });
    }
}
