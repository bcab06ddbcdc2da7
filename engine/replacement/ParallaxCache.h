#pragma once

#include "engine/replacement/ParallaxCorrection.h"

#include <QImage>
#include <QPolygon>

#include <opencv2/core/mat.hpp>

#include <map>
#include <utility>
#include <vector>

// The parallax measured around a region in a view, kept so that judging the
// region and making its patch (and the window's preview and click after
// them) measure it once. An entry serves only the very tiles it was measured
// on, so a kept measurement is always the one a fresh measure would give.
class ParallaxCache {
public:
    // As correction.correct, measuring only when this region of this view
    // was not measured on the same tiles before.
    bool correct(const ParallaxCorrection& correction, int view, const QPolygon& region, const QImage& main,
                 const cv::Mat& regionMask, const cv::Mat& ignored, QImage* viewTile, cv::Mat* covered);
    void clear();

    // How many measurements were made and how many reused since the last clear.
    int measured() const { return made; }
    int reused() const { return taken; }

private:
    struct Entry {
        quint64 tiles = 0;
        ParallaxCorrection::Measurement measurement;
    };
    using Key = std::pair<int, std::vector<std::pair<int, int>>>;
    // Beyond this many entries all are dropped: by then most of them serve
    // regions of thresholds and pixels long gone.
    static constexpr size_t maximumEntries = 512;

    std::map<Key, Entry> entries;
    int made = 0;
    int taken = 0;
};
