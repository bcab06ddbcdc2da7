#pragma once

#include <QRgb>

// From which level each colour channel of a photograph may be clipped. A
// sample at or above that level may stand for anything brighter, so two
// photographs that differ only there (a highlight one of them burnt out) do
// not show different things. An untouched photograph may be clipped from
// burntOutFrom up; a view brought to the main photo's exposure from wherever
// its burntOutFrom maps.
struct ClippedLevels {
    // JPEG's rounding leaves a burnt-out highlight a few levels under the top.
    static constexpr int nearClipped = 250;
    static bool isNearClipped(QRgb word)
    {
        return qRed(word) >= nearClipped || qGreen(word) >= nearClipped || qBlue(word) >= nearClipped;
    }
    // Where a burnt-out area meets the rest, JPEG's blocks blur it further:
    // its edge reads from about here.
    static constexpr int burntOutFrom = 244;

    // Red, green, blue.
    int from[3] = { burntOutFrom, burntOutFrom, burntOutFrom };

    // The squared RGB distance between a and b that clipping does not
    // explain: a channel that one of them may have clipped counts only by
    // how far the other lies below that clipping level.
    static int unexplainedSquaredDistance(QRgb a, const ClippedLevels& levelsA, QRgb b, const ClippedLevels& levelsB);
};
