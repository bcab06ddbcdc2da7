/*
 * Keeps parallax measurements in a map keyed by view and region outline, so that a repeated
 * request skips the measuring. Each enabled request hashes the two photo tiles and three masks,
 * and a kept measurement is used only when that hash matches. Kept or new, it then goes through
 * apply, which resamples the view tile and its cover mask in place.
 */
#include "engine/replacement/ParallaxCache.h"

#include <cstring>

namespace {

// A 64-bit hash of bytes, eight at a time.
class Fingerprint {
public:
    void add(const uchar* bytes, size_t count)
    {
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            quint64 word;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        // On a little-endian machine the last 0 to 7 bytes leave the top byte free for the length:
        // 13 bytes give one whole word, then 5 bytes mixed with 13.
        quint64 tail = 0;
        std::memcpy(&tail, bytes + i, count - i);
        mix(tail ^ (quint64(count) << 56));
    }
    void add(const QImage& image)
    {
        mix(quint64(image.width()) << 32 | quint64(uint(image.height())));
        mix(quint64(image.format()));
        // Leaves out the padding at a row's end, which may differ between equal images.
        const size_t rowBytes = size_t(image.width()) * size_t(image.depth() / 8);
        for (int y = 0; y < image.height(); ++y)
            add(image.constScanLine(y), rowBytes);
    }
    void add(const cv::Mat& mat)
    {
        mix(quint64(mat.cols) << 32 | quint64(uint(mat.rows)));
        mix(quint64(mat.type()));
        const size_t rowBytes = size_t(mat.cols) * mat.elemSize();
        for (int y = 0; y < mat.rows; ++y)
            add(mat.ptr(y), rowBytes);
    }
    quint64 value() const { return state; }

private:
    void mix(quint64 word)
    {
        state ^= word + 0x9e3779b97f4a7c15ull + (state << 6) + (state >> 2);
        state *= 0xff51afd7ed558ccdull;
        state ^= state >> 33;
    }
    quint64 state = 0xcbf29ce484222325ull;
};

} // namespace

bool ParallaxCache::correct(const ParallaxCorrection& correction, int view, const QPolygon& region,
                            const QImage& main, const cv::Mat& regionMask, const cv::Mat& ignored, QImage* viewTile,
                            cv::Mat* covered)
{
    if (!correction.options().enabled || !viewTile || !covered || viewTile->isNull())
        return false;
    Fingerprint tiles;
    // Hashed before apply overwrites viewTile and covered, so only uncorrected tiles find their
    // entry again.
    tiles.add(main);
    tiles.add(*viewTile);
    tiles.add(*covered);
    tiles.add(regionMask);
    tiles.add(ignored);
    Key key { view, {} };
    key.second.reserve(size_t(region.size()));
    for (const QPoint& p : region)
        key.second.emplace_back(p.x(), p.y());
    const auto found = entries.find(key);
    if (found != entries.end() && found->second.tiles == tiles.value()) {
        ++taken;
        return correction.apply(found->second.measurement, viewTile, covered);
    }
    // Many thresholds and edits later most entries serve no region any more.
    if (found == entries.end() && entries.size() >= maximumEntries)
        entries.clear();
    // A known region with changed tiles is overwritten here, without growing the map. A
    // measurement without anchors is kept too, and apply returns false for it.
    Entry& entry = entries[key];
    entry.tiles = tiles.value();
    entry.measurement = correction.measure(main, *viewTile, *covered, regionMask, ignored);
    ++made;
    return correction.apply(entry.measurement, viewTile, covered);
}

void ParallaxCache::clear()
{
    entries.clear();
    made = 0;
    taken = 0;
}
