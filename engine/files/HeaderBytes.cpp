/*
 * Serves reads at offsets counted from the picture's start out of one buffered piece of the
 * device. Reads end in load, which moves the window when an offset falls outside it; callers then
 * index the window relative to windowOffset. The window changes even in const methods, so one
 * object must not be used from two threads at once, and a pointer into the window may dangle after
 * the next load.
 */
#include "engine/files/HeaderBytes.h"

#include <cstring>
#include <limits>

namespace {

// Large enough that walking a GIF's data blocks or a JPEG's scans reads the
// file in few pieces, small enough to cost nothing for a bare header.
constexpr int windowBytes = 64 * 1024;

} // namespace

HeaderBytes::HeaderBytes(QIODevice* device) :
    device(device),
    start(device ? device->pos() : 0),
    length(device ? qMax<qint64>(0, device->size() - start) : 0)
{
}

bool HeaderBytes::load(qint64 offset) const
{
    if (offset < 0 || offset >= length)
        return false;
    if (windowOffset >= 0 && offset >= windowOffset && offset < windowOffset + window.size())
        return true;
    window.clear();
    // Forgotten before the seek, so that a failed seek or read leaves no window at all and the
    // next call cannot take old bytes for those at the new offset.
    windowOffset = -1;
    if (!device->seek(start + offset))
        return false;
    window = device->read(qMin<qint64>(windowBytes, length - offset));
    if (window.isEmpty())
        return false;
    windowOffset = offset;
    return true;
}

QByteArray HeaderBytes::bytes(qint64 offset, int count) const
{
    // Compared as length - count because offset + count could overflow for a huge offset.
    if (count <= 0 || offset < 0 || offset > length - count)
        return {};
    QByteArray result;
    result.reserve(count);
    while (result.size() < count) {
        const qint64 at = offset + result.size();
        if (!load(at))
            return {};
        const qint64 inWindow = at - windowOffset;
        const int take = int(qMin<qint64>(count - result.size(), window.size() - inWindow));
        result.append(window.constData() + inWindow, take);
    }
    return result;
}

qint64 HeaderBytes::number(qint64 offset, int count, bool bigEndian) const
{
    if (count <= 0 || count > 8 || offset < 0 || offset > length - count)
        return -1;
    // Straight from the window when it holds all the bytes, as it mostly does.
    QByteArray spanning;
    const char* data = nullptr;
    if (load(offset) && offset + count <= windowOffset + window.size()) {
        data = window.constData() + (offset - windowOffset);
    } else {
        spanning = bytes(offset, count);
        if (spanning.isEmpty())
            return -1;
        data = spanning.constData();
    }
    quint64 value = 0;
    for (int i = 0; i < count; ++i) {
        // The little-endian case walks from the last byte to the first: the bytes 12 34 give
        // 0x1234 big-endian and 0x3412 little-endian.
        const int index = bigEndian ? i : count - 1 - i;
        value = (value << 8) | uchar(data[index]);
    }
    // Eight-byte numbers beyond the signed range cannot be offsets or sizes anyway.
    return value > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(value);
}

int HeaderBytes::byte(qint64 offset) const
{
    if (!load(offset))
        return -1;
    return uchar(window.at(int(offset - windowOffset)));
}

bool HeaderBytes::matches(qint64 offset, const QByteArray& expected) const
{
    return !expected.isEmpty() && bytes(offset, expected.size()) == expected;
}

qint64 HeaderBytes::find(char wanted, qint64 from) const
{
    for (qint64 at = qMax<qint64>(0, from); load(at);) {
        const qint64 inWindow = at - windowOffset;
        const char* base = window.constData() + inWindow;
        const void* found = std::memchr(base, wanted, size_t(window.size() - inWindow));
        if (found)
            return at + (static_cast<const char*>(found) - base);
        // One byte cannot straddle two windows, so the search resumes exactly where this window
        // ended.
        at = windowOffset + window.size();
    }
    return -1;
}
