/*
 * Finds the coded picture size in an HEVC decoder configuration record. pictureSize steps through
 * the record's arrays of NAL units to the first sequence parameter set, and sequenceSize reads
 * that set bit by bit with a BitReader up to the width and height. The fields have no fixed
 * positions, so those before the size must be consumed exactly and in order. Anything cut short
 * gives an invalid QSize.
 */
#include "engine/files/HevcSequence.h"

#include <limits>

namespace {

// Configuration version to the number of NAL unit arrays.
constexpr int configurationBytes = 23;
constexpr int sequenceParameterSetType = 33;
constexpr int nalHeaderBytes = 2;
// Profile space, tier, profile, compatibility and constraint flags.
constexpr int profileBits = 88;
constexpr int levelBits = 8;
constexpr int mostSubLayers = 8;
// Exp-Golomb codes longer than this cannot be a picture side.
constexpr int longestGolombPrefix = 31;

// Bits of a NAL unit's payload, emulation prevention bytes taken out.
class BitReader {
public:
    explicit BitReader(const QByteArray& nal)
    {
        int zeros = 0;
        for (const char c : nal) {
            const uchar byte = uchar(c);
            // After two zero bytes a 3 is only stuffing: 00 00 03 01 is read as 00 00 01. The zero
            // count restarts after it.
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            bytes.append(char(byte));
        }
    }

    bool failed() const { return overrun; }

    quint64 bits(int count)
    {
        quint64 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }

    void skip(int count)
    {
        // The position may land past the end; overrun then stays set, and later bits read as 0.
        position += count;
        overrun = overrun || position > qint64(bytes.size()) * 8;
    }

    quint64 golomb()
    {
        int zeros = 0;
        while (!overrun && bit() == 0) {
            if (++zeros > longestGolombPrefix) {
                overrun = true;
                return 0;
            }
        }
        // As many bits follow the first 1 as zeros preceded it: 00101 has two zeros, then 01,
        // giving 4 - 1 + 1 = 4.
        return (quint64(1) << zeros) - 1 + bits(zeros);
    }

private:
    quint64 bit()
    {
        if (position >= qint64(bytes.size()) * 8) {
            overrun = true;
            return 0;
        }
        const quint64 value = (uchar(bytes.at(int(position / 8))) >> (7 - position % 8)) & 1;
        ++position;
        return value;
    }

    QByteArray bytes;
    qint64 position = 0;
    bool overrun = false;
};

QSize sequenceSize(const QByteArray& nal)
{
    BitReader reader(nal.mid(nalHeaderBytes));
    reader.skip(4); // video parameter set id
    // Three bits, so at most 7, which fits the arrays below.
    const int subLayers = int(reader.bits(3));
    reader.skip(1);
    reader.skip(profileBits + levelBits);
    bool profilePresent[mostSubLayers] = {};
    bool levelPresent[mostSubLayers] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = reader.bits(1) != 0;
        levelPresent[i] = reader.bits(1) != 0;
    }
    // With sub-layers present, the flags are padded to eight pairs: two sub-layers use 4 bits and
    // leave 12 to skip.
    if (subLayers > 0)
        reader.skip(2 * (mostSubLayers - subLayers));
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i])
            reader.skip(profileBits);
        if (levelPresent[i])
            reader.skip(levelBits);
    }
    reader.golomb(); // sequence parameter set id
    if (reader.golomb() == 3) // chroma format 4:4:4
        reader.skip(1);
    const quint64 width = reader.golomb();
    const quint64 height = reader.golomb();
    const quint64 largest = quint64(std::numeric_limits<int>::max());
    // One check for all the reads above, as a failed read is remembered. The size is the coded
    // one, before any cropping.
    if (reader.failed() || width == 0 || height == 0 || width > largest || height > largest)
        return {};
    return QSize(int(width), int(height));
}

} // namespace

namespace HevcSequence {

QSize pictureSize(const QByteArray& hvcC)
{
    if (hvcC.size() < configurationBytes)
        return {};
    const int arrays = uchar(hvcC.at(configurationBytes - 1));
    int at = configurationBytes;
    for (int array = 0; array < arrays; ++array) {
        if (at + 3 > hvcC.size())
            return {};
        // The low six bits hold the type of all units in this array; the next two bytes count
        // them.
        const int type = uchar(hvcC.at(at)) & 0x3F;
        const int units = (uchar(hvcC.at(at + 1)) << 8) | uchar(hvcC.at(at + 2));
        at += 3;
        for (int unit = 0; unit < units; ++unit) {
            if (at + 2 > hvcC.size())
                return {};
            const int length = (uchar(hvcC.at(at)) << 8) | uchar(hvcC.at(at + 1));
            at += 2;
            // Checked before the unit is used, so a length beyond the record ends the search.
            if (at + length > hvcC.size())
                return {};
            if (type == sequenceParameterSetType)
                return sequenceSize(hvcC.mid(at, length));
            at += length;
        }
    }
    return {};
}

} // namespace HevcSequence
