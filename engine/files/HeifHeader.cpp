/*
 * Walks the nested boxes of a HEIF or AVIF file to find the primary image, the largest picture
 * size the file announces and where the image data ends. children splits a range of the file into
 * boxes; readContents picks the parts of the meta box and fills one Contents, which read and
 * exifBlock then query. Boxes hold offsets rather than bytes, so payloads are fetched through
 * HeaderBytes when needed. Two failures are kept apart on the way: pastEnd for boxes that run out
 * of room, damaged for fields that cannot be parsed.
 */
#include "engine/files/HeifHeader.h"

#include "engine/files/CodecBounds.h"
#include "engine/files/HevcSequence.h"

#include <QCoreApplication>
#include <QHash>
#include <QVector>

#include <limits>

namespace {

const QString heifName = QStringLiteral("HEIF");
const QString avifName = QStringLiteral("AVIF");

// The brands of still-image files in the HEIF family; video brands (msf1,
// hevc, avis) name sequences, whose first image the plug-ins read too.
const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};

// An item's data wider than this cannot be a property or a grid description.
constexpr int mostPropertyBytes = 1 << 16;
// Exif blocks are at most 64 KiB in JPEG files; room for more.
constexpr qint64 mostExifBytes = 1 << 20;
// More items, properties or extents than any writer makes; keeps the walk short.
constexpr qint64 mostEntries = 1 << 16;

// Offsets in the file: start is the box's size field, payload the first byte after its header, end
// one past its last byte. A default Box has an empty payload range, which stands for "no such
// box".
struct Box {
    QByteArray type;
    qint64 start = 0;
    qint64 payload = 0;
    qint64 end = 0;
};

// The boxes from offset to end, one after another; *pastEnd is set when one
// claims more bytes than the file has.
QVector<Box> children(const HeaderBytes& bytes, qint64 offset, qint64 end, bool* pastEnd)
{
    QVector<Box> boxes;
    while (offset + 8 <= end && boxes.size() < mostEntries) {
        Box box;
        box.start = offset;
        qint64 size = bytes.big32(offset);
        box.type = bytes.bytes(offset + 4, 4);
        box.payload = offset + 8;
        // A size of 1 means that the real size follows in eight bytes, which makes the header 16
        // bytes long instead of 8; a size of 0 means that the box fills the rest of its parent.
        if (size == 1) {
            size = bytes.number(offset + 8, 8, true);
            box.payload = offset + 16;
        } else if (size == 0) {
            size = end - offset;
        }
        // A size smaller than the header would keep the walk from moving past it, so the walk
        // stops and keeps the boxes found so far. A size of 5 merely stops it; the -1 of an
        // unreadable size also counts as past the end.
        if (size < box.payload - offset) {
            *pastEnd = *pastEnd || size < 0;
            break;
        }
        box.end = CodecBounds::sum(offset, size);
        // The box is kept but cut back to its parent, so callers can still look into it and nested
        // walks stay within the range.
        if (box.end > end) {
            *pastEnd = true;
            box.end = end;
        }
        boxes.append(box);
        offset = box.end;
    }
    if (offset < end && offset + 8 > end && end > bytes.size())
        *pastEnd = true;
    return boxes;
}

// The first box of the type, or null. The pointer leads into the vector, which must outlive it and
// stay unchanged.
const Box* find(const QVector<Box>& boxes, const char* type)
{
    for (const Box& box : boxes)
        if (box.type == type)
            return &box;
    return nullptr;
}

// Reads fields one after another from a position in the file.
class Fields {
public:
    Fields(const HeaderBytes& bytes, qint64 at, qint64 end) : bytes(bytes), at(at), end(end) {}
    // The next big-endian field, or -1 when it does not fit before end. The failure is remembered,
    // so callers can take several fields and ask failed() once. A count of 0 yields 0 and reads
    // nothing, which the optional fields of iloc rely on.
    qint64 take(int count)
    {
        if (count == 0)
            return 0;
        if (at + count > end) {
            broken = true;
            return -1;
        }
        const qint64 value = bytes.number(at, count, true);
        at += count;
        broken = broken || value < 0;
        return value;
    }
    bool failed() const { return broken; }
    qint64 position() const { return at; }

private:
    const HeaderBytes& bytes;
    qint64 at;
    qint64 end;
    bool broken = false;
};

// One piece of an item's data. The item's base offset is already added to offset; whether the
// result counts from the file's start or from idat's payload depends on the item's
// constructionMethod.
struct Extent {
    qint64 offset = 0;
    qint64 length = 0;
};

// Filled from two boxes: iinf gives the type, iloc the rest. An item that appears in just one of
// them keeps the defaults for the other part. Construction method 0 places the extents in the
// file, 1 in the idat box.
struct Item {
    QByteArray type;
    int constructionMethod = 0;
    QVector<Extent> extents;
};

// What the meta box says, gathered by the read functions below. Once damaged is set, the content
// may be half filled and read and exifBlock give up on it.
struct Contents {
    qint64 primary = -1;
    QHash<qint64, Item> items;
    QVector<Box> properties;
    QHash<qint64, QVector<int>> associations; // item to property indices, 1-based
    Box itemData;                              // idat; empty when there is none
    bool damaged = false;
};

void readItemInfos(const HeaderBytes& bytes, const Box& iinf, Contents* contents)
{
    const int version = bytes.byte(iinf.payload);
    // Past version and flags (4 bytes) and the entry count, which is 2 bytes in version 0 and 4
    // otherwise. The count itself is not used: the walk over the child boxes finds the entries.
    const qint64 first = iinf.payload + 4 + (version == 0 ? 2 : 4);
    bool pastEnd = false;
    for (const Box& infe : children(bytes, first, iinf.end, &pastEnd)) {
        if (infe.type != "infe")
            continue;
        const int infeVersion = bytes.byte(infe.payload);
        // Entries before version 2 have no four-letter type at this place. A version byte that
        // cannot be read is -1 and is passed over too.
        if (infeVersion < 2)
            continue;
        Fields fields(bytes, infe.payload + 4, infe.end);
        const qint64 id = fields.take(infeVersion == 2 ? 2 : 4);
        fields.take(2); // protection index
        const QByteArray type = bytes.bytes(fields.position(), 4);
        if (fields.failed() || type.size() != 4) {
            contents->damaged = true;
            return;
        }
        contents->items[id].type = type;
    }
}

void readLocations(const HeaderBytes& bytes, const Box& iloc, Contents* contents)
{
    const int version = bytes.byte(iloc.payload);
    Fields fields(bytes, iloc.payload + 4, iloc.end);
    const qint64 sizes = fields.take(2);
    // Four field widths packed in 16 bits: 0x4480 means 4-byte offsets, 4-byte lengths, 8-byte
    // base offsets and no index. If the read failed, the -1 yields widths of 15, which the check
    // below rejects.
    const int offsetSize = int(sizes >> 12) & 0xF;
    const int lengthSize = int(sizes >> 8) & 0xF;
    const int baseOffsetSize = int(sizes >> 4) & 0xF;
    // Version 0 has no index field, so its low four bits are ignored.
    const int indexSize = version == 1 || version == 2 ? int(sizes & 0xF) : 0;
    const auto valid = [](int size) { return size == 0 || size == 4 || size == 8; };
    if (version > 2 || !valid(offsetSize) || !valid(lengthSize) || !valid(baseOffsetSize) || !valid(indexSize)) {
        contents->damaged = true;
        return;
    }
    const qint64 count = fields.take(version < 2 ? 2 : 4);
    // An unreadable count is -1 and skips the loop; the failure is picked up at the end.
    for (qint64 i = 0; i < count && !fields.failed(); ++i) {
        const qint64 id = fields.take(version < 2 ? 2 : 4);
        Item& item = contents->items[id];
        if (version == 1 || version == 2)
            item.constructionMethod = int(fields.take(2) & 0xF);
        fields.take(2); // data reference
        const qint64 base = fields.take(baseOffsetSize);
        const qint64 extents = fields.take(2);
        if (extents > mostEntries) {
            contents->damaged = true;
            return;
        }
        for (qint64 e = 0; e < extents && !fields.failed(); ++e) {
            fields.take(indexSize);
            Extent extent;
            // A base of 1000 and an extent offset of 24 place the data at 1024. Failed reads are
            // taken as 0 to keep the sum meaningful; failed() still marks the contents as damaged
            // afterwards.
            extent.offset = CodecBounds::sum(qMax<qint64>(base, 0), qMax<qint64>(fields.take(offsetSize), 0));
            extent.length = fields.take(lengthSize);
            item.extents.append(extent);
        }
    }
    contents->damaged = contents->damaged || fields.failed();
}

void readAssociations(const HeaderBytes& bytes, const Box& ipma, Contents* contents)
{
    const int version = bytes.byte(ipma.payload);
    // The lowest flag bit selects two-byte property indices instead of one-byte ones.
    const bool wideIndices = (bytes.byte(ipma.payload + 3) & 1) != 0;
    Fields fields(bytes, ipma.payload + 4, ipma.end);
    const qint64 count = fields.take(4);
    for (qint64 i = 0; i < count && i < mostEntries && !fields.failed(); ++i) {
        const qint64 id = fields.take(version < 1 ? 2 : 4);
        const qint64 associations = fields.take(1);
        // Appended to what is there, as the associations may be spread over several ipma boxes.
        // The top bit of an entry is a flag and is masked off: 0x83 names property 3.
        QVector<int>& indices = contents->associations[id];
        for (qint64 a = 0; a < associations && !fields.failed(); ++a)
            indices.append(int(wideIndices ? fields.take(2) & 0x7FFF : fields.take(1) & 0x7F));
    }
    contents->damaged = contents->damaged || fields.failed();
}

// Where an item's data lies; false when an extent runs past the end of the
// file (or of the idat box that holds it).
bool insideFile(const HeaderBytes& bytes, const Item& item, const Box& itemData)
{
    // The offset is tested first, so the subtraction cannot go negative, and no sum can overflow.
    // In a file of 1000 bytes an extent at 900 may have at most 100 bytes. Other construction
    // methods than 0 and 1 get no range check here.
    for (const Extent& extent : item.extents) {
        if (extent.length < 0)
            return false;
        if (item.constructionMethod == 0) {
            // A length of 0 means "to the end of the file".
            if (extent.offset > bytes.size() || extent.length > bytes.size() - extent.offset)
                return false;
        } else if (item.constructionMethod == 1) {
            // Zero when the file has no idat box, so an extent with any length fails.
            const qint64 available = itemData.end - itemData.payload;
            if (extent.offset > available || extent.length > available - extent.offset)
                return false;
        }
    }
    return true;
}

// The data of a small item (a grid's description, the Exif block), its
// extents one after another; empty when it is larger than limit.
QByteArray itemBytes(const HeaderBytes& bytes, const Item& item, const Box& itemData, qint64 limit)
{
    QByteArray data;
    for (const Extent& extent : item.extents) {
        const qint64 base = item.constructionMethod == 1 ? itemData.payload : 0;
        const qint64 length = extent.length == 0 ? bytes.size() - extent.offset : extent.length;
        // Checked before anything is read: the limit bounds the memory used, and it keeps length
        // within an int for the cast below. Construction methods above 1 are not resolved and give
        // nothing.
        if (item.constructionMethod > 1 || length < 0 || data.size() + length > limit)
            return {};
        data += bytes.bytes(base + extent.offset, int(length));
    }
    return data;
}

// Parses the meta box's items and properties; false when it breaks off
// (*pastEnd then says whether the file ends inside it).
bool readContents(const HeaderBytes& bytes, const Box& meta, Contents* contents, bool* pastEnd)
{
    bool metaPastEnd = false;
    // The meta box has version and flags, 4 bytes, before its children.
    const QVector<Box> boxes = children(bytes, meta.payload + 4, meta.end, &metaPastEnd);
    if (metaPastEnd || meta.end > bytes.size()) {
        *pastEnd = true;
        return false;
    }
    // The primary item's id is 2 bytes in version 0 and 4 in later ones. Without a pitm box
    // primary stays -1, which read finds missing among the items.
    if (const Box* pitm = find(boxes, "pitm"))
        contents->primary = bytes.number(pitm->payload + 4, bytes.byte(pitm->payload) == 0 ? 2 : 4, true);
    if (const Box* iinf = find(boxes, "iinf"))
        readItemInfos(bytes, *iinf, contents);
    if (const Box* iloc = find(boxes, "iloc"))
        readLocations(bytes, *iloc, contents);
    if (const Box* idat = find(boxes, "idat"))
        contents->itemData = *idat;
    if (const Box* iprp = find(boxes, "iprp")) {
        // Overruns inside iprp do not stop the parse, since children has cut the boxes back to
        // their parent.
        bool unused = false;
        const QVector<Box> parts = children(bytes, iprp->payload, iprp->end, &unused);
        // Boxes of unknown type stay in the list too, because the associations name properties by
        // position.
        if (const Box* ipco = find(parts, "ipco"))
            contents->properties = children(bytes, ipco->payload, ipco->end, &unused);
        for (const Box& part : parts)
            if (part.type == "ipma")
                readAssociations(bytes, part, contents);
    }
    return !contents->damaged;
}

// The returned pointer leads into *top, so the caller must keep that vector alive and unchanged
// while using the box.
const Box* metaBox(const HeaderBytes& bytes, QVector<Box>* top, bool* pastEnd)
{
    *top = children(bytes, 0, bytes.size(), pastEnd);
    return find(*top, "meta");
}

// The output size a grid's description gives.
QSize gridSize(const QByteArray& grid)
{
    if (grid.size() < 8)
        return {};
    // The lowest bit of the second byte selects 4-byte sides; otherwise they are 2 bytes. With
    // narrow sides, 0F C0 0B D0 from byte 4 on means 4032 x 3024.
    const bool wide = (uchar(grid.at(1)) & 1) != 0;
    auto field = [&grid](int at, int count) {
        qint64 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | uchar(grid.at(at + i));
        return value;
    };
    if (wide && grid.size() < 12)
        return {};
    const qint64 width = wide ? field(4, 4) : field(4, 2);
    const qint64 height = wide ? field(8, 4) : field(6, 2);
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max()
        || height > std::numeric_limits<int>::max())
        return {};
    return QSize(int(width), int(height));
}

// In 64 bits, since 65536 x 65536 would overflow an int. An invalid size counts as 0 and so never
// replaces a claimed size in read.
qint64 pixels(const QSize& size)
{
    return size.isValid() ? qint64(size.width()) * size.height() : 0;
}

} // namespace

bool HeifHeader::recognises(const HeaderBytes& bytes)
{
    if (!bytes.matches(4, "ftyp"))
        return false;
    const qint64 size = bytes.big32(0);
    // Header, major brand and minor version take 16 bytes.
    if (size < 16)
        return false;
    const QByteArray major = bytes.bytes(8, 4);
    for (const char* brand : brands)
        if (major == brand)
            return true;
    // The compatible brands start after the minor version, four bytes each: a box of 24 bytes
    // lists two, at 16 and 20. The cap of 1024 keeps a huge stated size from prolonging the walk.
    for (qint64 at = 16; at + 4 <= qMin<qint64>(size, 1024); at += 4) {
        const QByteArray compatible = bytes.bytes(at, 4);
        for (const char* brand : brands)
            if (compatible == brand)
                return true;
    }
    return false;
}

ImageHeader HeifHeader::read(const HeaderBytes& bytes)
{
    using Verdict = ImageHeader::Verdict;
    bool pastEnd = false;
    QVector<Box> top;
    const Box* meta = metaBox(bytes, &top, &pastEnd);
    // Names the format in failures found before the item's coding is known; after that the coding
    // decides the name.
    const bool avifBrand = bytes.matches(8, "avif") || bytes.matches(8, "avis");
    const QString brandName = avifBrand ? avifName : heifName;
    if (!meta)
        return pastEnd ? ImageHeader::dataPastEnd(brandName, {}) : ImageHeader::refused(Verdict::Damaged, brandName);

    Contents contents;
    bool metaPastEnd = false;
    // Running out of data is reported ahead of damage, so a file that was cut short is described
    // as such.
    if (!readContents(bytes, *meta, &contents, &metaPastEnd) && metaPastEnd)
        return ImageHeader::dataPastEnd(brandName, {});
    if (contents.damaged || !contents.items.contains(contents.primary))
        return ImageHeader::refused(Verdict::Damaged, brandName);

    const Item& primary = contents.items.value(contents.primary);
    QString name;
    QByteArray readerFormat;
    QByteArray coding = primary.type;
    if (coding == "grid" || coding == "iden") {
        // The coding of the images it is made of.
        for (const Item& item : qAsConst(contents.items))
            if (item.type == "hvc1" || item.type == "av01") {
                coding = item.type;
                break;
            }
    }
    if (coding == "hvc1") {
        name = heifName;
        readerFormat = "heif";
    } else if (coding == "av01") {
        name = avifName;
        readerFormat = "avif";
    } else {
        return ImageHeader::refused(Verdict::CompressionRefused, brandName,
                                    QString::fromLatin1(primary.type).trimmed());
    }

    // The primary image's stated size, turned as it is shown.
    QSize stated;
    bool turned = false;
    // Indices are 1-based; 0 and those beyond the list name no property and are skipped.
    for (int index : contents.associations.value(contents.primary)) {
        if (index < 1 || index > contents.properties.size())
            continue;
        const Box& property = contents.properties.at(index - 1);
        if (property.type == "ispe") {
            const qint64 width = bytes.big32(property.payload + 4);
            const qint64 height = bytes.big32(property.payload + 8);
            if (width > 0 && height > 0 && width <= std::numeric_limits<int>::max()
                && height <= std::numeric_limits<int>::max())
                stated = QSize(int(width), int(height));
        } else if (property.type == "irot") {
            // The value counts quarter turns, and an odd count swaps the sides: with 1 or 3, a
            // stated 4032 x 3024 is shown as 3024 x 4032.
            turned = (bytes.byte(property.payload) & 1) != 0;
        }
    }
    if (!stated.isValid())
        return ImageHeader::refused(Verdict::Damaged, name);
    QSize claimed = turned ? stated.transposed() : stated;

    // What else the decoders allocate: a grid's canvas, and the picture each
    // HEVC parameter set announces, whatever the container says.
    if (primary.type == "grid") {
        const QSize grid = gridSize(itemBytes(bytes, primary, contents.itemData, mostPropertyBytes));
        if (!grid.isValid())
            return ImageHeader::refused(Verdict::Damaged, name);
        // Replaced only by more pixels. A 4032 x 3024 grid equals a claimed 3024 x 4032 in area,
        // so the turned size stays.
        if (pixels(grid) > pixels(claimed))
            claimed = grid;
    }
    // All hvcC properties count, not just those tied to the primary item, because a grid's tiles
    // have their own.
    for (const Box& property : qAsConst(contents.properties)) {
        if (property.type != "hvcC")
            continue;
        const qint64 length = property.end - property.payload;
        const QSize coded =
            HevcSequence::pictureSize(bytes.bytes(property.payload, int(qMin<qint64>(length, mostPropertyBytes))));
        if (pixels(coded) > pixels(claimed))
            claimed = coded;
    }

    // Every item is checked, as a grid's pixels lie in other items than the primary one. This
    // waits until claimed is final so that the refusal can carry the size.
    for (const Item& item : qAsConst(contents.items))
        if (!insideFile(bytes, item, contents.itemData))
            return ImageHeader::dataPastEnd(name, claimed);
    // A coded image needs data of its own, while grid and iden items are derived from other
    // images.
    if (primary.extents.isEmpty() && primary.type != "grid" && primary.type != "iden")
        return ImageHeader::dataPastEnd(name, claimed);
    // The furthest end among the primary item's extents in the file. Data in idat lies within the
    // meta box, so the end of meta, taken as the least value below, covers it.
    qint64 dataEnd = 0;
    for (const Extent& extent : primary.extents)
        if (primary.constructionMethod == 0)
            dataEnd = qMax(dataEnd, CodecBounds::sum(extent.offset, extent.length));
    return ImageHeader::readable(readerFormat, name, claimed, qMax<qint64>(dataEnd, meta->end));
}

QByteArray HeifHeader::exifBlock(const HeaderBytes& bytes)
{
    bool pastEnd = false;
    QVector<Box> top;
    const Box* meta = metaBox(bytes, &top, &pastEnd);
    Contents contents;
    if (!meta || !readContents(bytes, *meta, &contents, &pastEnd))
        return {};
    for (const Item& item : qAsConst(contents.items)) {
        // An Exif item that runs out of the file is passed over, so damaged metadata does not hide
        // another Exif item.
        if (item.type != "Exif" || !insideFile(bytes, item, contents.itemData))
            continue;
        // The offset of the TIFF header after its own four bytes, then the block.
        const QByteArray data = itemBytes(bytes, item, contents.itemData, mostExifBytes);
        if (data.size() < 4)
            return {};
        // With 00 00 00 06 in front, the six bytes that follow are skipped and the block starts at
        // byte 10. An offset that leaves no bytes gives an empty block.
        const qint64 offset = (qint64(uchar(data.at(0))) << 24) | (uchar(data.at(1)) << 16) | (uchar(data.at(2)) << 8)
            | uchar(data.at(3));
        return offset < data.size() - 4 ? data.mid(int(4 + offset)) : QByteArray();
    }
    return {};
}
