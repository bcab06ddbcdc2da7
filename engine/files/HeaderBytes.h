#pragma once

#include <QByteArray>
#include <QIODevice>

// Random access to the bytes of a picture file for parsing its header, at
// offsets from where the picture starts. Reads go through a window of the
// file, so that walking many small blocks costs few device reads.
class HeaderBytes {
public:
    // The picture starts at the device's current position; the device is
    // left wherever the reads took it.
    explicit HeaderBytes(QIODevice* device);

    // The bytes from the start of the picture to the end of the file.
    qint64 size() const { return length; }

    // Exactly count bytes, or none when the file ends first.
    QByteArray bytes(qint64 offset, int count) const;
    // An unsigned integer of count bytes (at most 8); -1 when the file ends first.
    qint64 number(qint64 offset, int count, bool bigEndian) const;
    qint64 big16(qint64 offset) const { return number(offset, 2, true); }
    qint64 big32(qint64 offset) const { return number(offset, 4, true); }
    qint64 little16(qint64 offset) const { return number(offset, 2, false); }
    qint64 little32(qint64 offset) const { return number(offset, 4, false); }
    // The byte at offset, -1 past the end.
    int byte(qint64 offset) const;
    // Whether the bytes at offset are the given ones.
    bool matches(qint64 offset, const QByteArray& expected) const;
    // The first offset at or after from holding the byte; -1 when none does.
    qint64 find(char wanted, qint64 from) const;

private:
    // Makes the window cover offset (and as much after it as it holds);
    // false when offset lies outside the file.
    bool load(qint64 offset) const;

    QIODevice* device;
    qint64 start;
    qint64 length;
    mutable QByteArray window;
    mutable qint64 windowOffset = -1;
};
