/*
 * Builds a colour table of at most 256 entries for reducing an image to an indexed format. Pixels
 * are gathered into histogram bins, and the occupied bins form one array. Boxes are index ranges
 * that divide this array without gaps, and splitting one reorders bins inside its own range. The
 * mean colour of each box becomes a palette entry.
 */
#pragma once

#include <QImage>
#include <QVector>

#include <algorithm>
#include <vector>

// 256 colours cut from the picture's own (median cut over a histogram of
// 5 bits per channel): a screenshot with a photograph in it keeps its look
// in a small file.
inline QVector<QRgb> medianCutPalette(const QImage& picture)
{
    struct Bin {
        int key;
        long count = 0;
        long sum[3] = {0, 0, 0};
        // Channel 0 is red, 1 green, 2 blue. The colour (200, 100, 50) has the key 25 << 10 | 12
        // << 5 | 6 = 25990, and channel 1 gives back 12.
        int channel(int c) const { return (key >> (10 - 5 * c)) & 31; }
    };
    std::vector<Bin> bins;
    {
        std::vector<Bin> all(32768);
        for (int key = 0; key < 32768; ++key)
            all[size_t(key)].key = key;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb rgb = picture.pixel(x, y);
                Bin& bin = all[size_t(((qRed(rgb) >> 3) << 10) | ((qGreen(rgb) >> 3) << 5) | (qBlue(rgb) >> 3))];
                ++bin.count;
                bin.sum[0] += qRed(rgb);
                bin.sum[1] += qGreen(rgb);
                bin.sum[2] += qBlue(rgb);
            }
        }
        for (const Bin& bin : all)
            if (bin.count)
                bins.push_back(bin);
    }

    struct Box {
        size_t begin, end;
    };
    auto extent = [&bins](const Box& box, int c) {
        int low = 31, high = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            low = std::min(low, bins[i].channel(c));
            high = std::max(high, bins[i].channel(c));
        }
        return high - low;
    };
    std::vector<Box> boxes{{0, bins.size()}};
    while (boxes.size() < 256) {
        // Split the box with the widest spread of colours.
        int widest = 0, widestChannel = 0;
        // An index past the last box means none chosen. It stays so when no box has any spread
        // left, and the loop ends with fewer than 256 boxes.
        size_t chosen = boxes.size();
        for (size_t b = 0; b < boxes.size(); ++b) {
            for (int c = 0; c < 3; ++c) {
                const int e = extent(boxes[b], c);
                if (e > widest) {
                    widest = e;
                    widestChannel = c;
                    chosen = b;
                }
            }
        }
        if (chosen == boxes.size())
            break;
        Box& box = boxes[chosen];
        std::sort(bins.begin() + long(box.begin), bins.begin() + long(box.end),
                  [widestChannel](const Bin& a, const Bin& b) { return a.channel(widestChannel) < b.channel(widestChannel); });
        long total = 0;
        for (size_t i = box.begin; i < box.end; ++i)
            total += bins[i].count;
        // Halves the pixels, not the bins, and leaves a bin on either side: counts 1, 1, 1, 5
        // split before the last bin, 5, 1, 1, 1 after the first.
        size_t split = box.begin + 1;
        for (long seen = bins[box.begin].count; split < box.end - 1 && seen < total / 2; ++split)
            seen += bins[split].count;
        // Copied, and the box shortened, before push_back, which may reallocate and invalidate the
        // reference.
        const Box upper{split, box.end};
        box.end = split;
        boxes.push_back(upper);
    }

    QVector<QRgb> palette;
    for (const Box& box : boxes) {
        long count = 0, sum[3] = {0, 0, 0};
        for (size_t i = box.begin; i < box.end; ++i) {
            count += bins[i].count;
            for (int c = 0; c < 3; ++c)
                sum[c] += bins[i].sum[c];
        }
        palette << qRgb(int(sum[0] / count), int(sum[1] / count), int(sum[2] / count));
    }
    return palette;
}
