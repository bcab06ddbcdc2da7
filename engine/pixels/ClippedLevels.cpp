/*
 * Adds up the squared differences of red, green and blue, leaving out what clipping can account
 * for.
 */
#include "engine/pixels/ClippedLevels.h"

#include <algorithm>

int ClippedLevels::unexplainedSquaredDistance(QRgb a, const ClippedLevels& levelsA, QRgb b,
                                              const ClippedLevels& levelsB)
{
    const int channelsA[3] = { qRed(a), qGreen(a), qBlue(a) };
    const int channelsB[3] = { qRed(b), qGreen(b), qBlue(b) };
    int sum = 0;
    for (int c = 0; c < 3; ++c) {
        const bool clippedA = channelsA[c] >= levelsA.from[c];
        const bool clippedB = channelsB[c] >= levelsB.from[c];
        int distance = channelsA[c] - channelsB[c];
        // With both levels at 244, 250 against 200 counts 44, not 50. With levels 230 and 244, 235
        // against 240 would give -10, so it counts 0.
        if (clippedA && clippedB)
            distance = 0;
        else if (clippedA)
            distance = std::max(0, levelsA.from[c] - channelsB[c]);
        else if (clippedB)
            distance = std::max(0, levelsB.from[c] - channelsA[c]);
        sum += distance * distance;
    }
    return sum;
}
