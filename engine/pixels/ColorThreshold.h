#pragma once

#include <QRgb>

// The sensitivity of the difference search: the user sets it in slider
// units (1 to 200); a pixel counts as changed when its squared RGB distance
// is at least ten times that.
class ColorThreshold {
public:
    static constexpr int minimum = 1;
    static constexpr int maximum = 200;
    static constexpr int defaultValue = 30;
    static constexpr int squaredPerUnit = 10;

    constexpr ColorThreshold() = default;
    static constexpr ColorThreshold fromSlider(int value) { return ColorThreshold(value); }

    constexpr int slider() const { return units; }
    constexpr int squared() const { return units * squaredPerUnit; }
    // Whether two words (0xAARRGGBB, alpha ignored) count as different.
    bool differs(QRgb a, QRgb b) const { return squaredDistance(a, b) >= squared(); }

    static int squaredDistance(QRgb a, QRgb b)
    {
        const int r = qRed(a) - qRed(b), g = qGreen(a) - qGreen(b), bl = qBlue(a) - qBlue(b);
        return r * r + g * g + bl * bl;
    }

private:
    constexpr explicit ColorThreshold(int value) : units(value) {}
    int units = defaultValue;
};
