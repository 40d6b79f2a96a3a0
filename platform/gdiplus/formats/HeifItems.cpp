#include "gdiplus/formats/HeifItems.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <set>

namespace {

constexpr std::uint32_t FourCc(const char (&Name)[5])
{
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = code << 8 | static_cast<unsigned char>(Name[i]);
    return code;
}

// Big-endian fields of a box's contents, From to To in Bytes, read in order. Once one does not
// fit, it and every later one read 0 and Ok() is false.
class Fields
{
public:
    Fields(const QByteArray& Bytes, qsizetype From, qsizetype To) : FBytes(Bytes), FAt(From), FEnd(To) {}

    // A field of Size bytes, 0 to 8.
    std::uint64_t Read(std::uint64_t Size)
    {
        if (!FOk || Size > 8 || static_cast<std::uint64_t>(FEnd - FAt) < Size) {
            FOk = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < Size; ++i)
            value = value << 8 | static_cast<unsigned char>(FBytes[FAt++]);
        return value;
    }
    bool Ok() const { return FOk; }
    qsizetype At() const { return FAt; }

private:
    const QByteArray& FBytes;
    qsizetype FAt;
    qsizetype FEnd;
    bool FOk = true;
};

struct Box
{
    std::uint32_t Type = 0;
    std::int64_t Contents = 0; // where what follows its header starts
    std::int64_t End = 0;
};

// The box at At, which must end by End; none when it does not fit there.
std::optional<Box> BoxAt(const ImageSource& Source, std::int64_t At, std::int64_t End)
{
    QByteArray header(16, '\0');
    if (End - At < 8 || Source.ReadAt(At, header.data(), 8) != 8)
        return {};
    Fields fields(header, 0, 16);
    std::uint64_t size = fields.Read(4);
    Box box{static_cast<std::uint32_t>(fields.Read(4)), At + 8, 0};
    if (size == 1) { // the size follows, in 64 bits
        if (End - At < 16 || Source.ReadAt(At + 8, header.data() + 8, 8) != 8)
            return {};
        size = fields.Read(8);
        box.Contents = At + 16;
    } else if (size == 0) { // to the end of what holds it
        size = static_cast<std::uint64_t>(End - At);
    }
    if (size < static_cast<std::uint64_t>(box.Contents - At) || size > static_cast<std::uint64_t>(End - At))
        return {};
    box.End = At + static_cast<std::int64_t>(size);
    return box;
}

// The first box of Type among the boxes from At to End.
std::optional<Box> FindBox(const ImageSource& Source, std::int64_t At, std::int64_t End, std::uint32_t Type)
{
    for (std::optional<Box> box = BoxAt(Source, At, End); box; box = BoxAt(Source, box->End, End))
        if (box->Type == Type)
            return box;
    return {};
}

// The item tables of a picture are a few bytes an image; larger ones are left to libheif.
constexpr std::int64_t LargestTable = 4 << 20;

std::optional<QByteArray> ContentsOf(const ImageSource& Source, const Box& Table)
{
    const std::int64_t length = Table.End - Table.Contents;
    if (length > LargestTable)
        return {};
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (Source.ReadAt(Table.Contents, bytes.data(), length) != length)
        return {};
    return bytes;
}

// The IDs of the items that the item information table lists as AV1 images.
std::set<std::uint32_t> Av1Items(const QByteArray& Table)
{
    Fields fields(Table, 0, Table.size());
    const std::uint64_t version = fields.Read(1);
    fields.Read(3); // flags
    fields.Read(version == 0 ? 2 : 4); // the number of entries, which are the boxes that follow
    std::set<std::uint32_t> items;
    if (!fields.Ok())
        return items;
    const MemoryImageSource entries(Table);
    for (std::optional<Box> entry = BoxAt(entries, fields.At(), Table.size()); entry;
         entry = BoxAt(entries, entry->End, Table.size())) {
        if (entry->Type != FourCc("infe"))
            continue;
        Fields item(Table, static_cast<qsizetype>(entry->Contents), static_cast<qsizetype>(entry->End));
        const std::uint64_t itemVersion = item.Read(1);
        item.Read(3); // flags
        if (itemVersion < 2) // no item type before version 2
            continue;
        const auto id = static_cast<std::uint32_t>(item.Read(itemVersion == 2 ? 2 : 4));
        item.Read(2); // protection index
        if (item.Read(4) == FourCc("av01") && item.Ok())
            items.insert(id);
    }
    return items;
}

// Whether the item location table gives no bytes to one of Items, in the first entry it has for
// the item; none when the table cannot be read. The table is read as libheif reads it, whatever
// the format allows: offsets, lengths and indices of any size but 4 or 8 bytes take no bytes and
// read 0, and extents have indices from version 2 on.
std::optional<bool> AnyWithoutData(const QByteArray& Table, const std::set<std::uint32_t>& Items)
{
    Fields fields(Table, 0, Table.size());
    const auto sized = [&fields](std::uint64_t Size) { return Size == 4 || Size == 8 ? fields.Read(Size) : 0; };
    const std::uint64_t version = fields.Read(1);
    fields.Read(3); // flags
    const std::uint64_t sizes = fields.Read(2); // of offsets, lengths, base offsets and indices, 4 bits each
    const std::uint64_t offsetSize = sizes >> 12, lengthSize = sizes >> 8 & 15, baseOffsetSize = sizes >> 4 & 15;
    const std::uint64_t indexSize = version > 1 ? sizes & 15 : 0;
    const std::uint64_t count = fields.Read(version < 2 ? 2 : 4);
    std::set<std::uint32_t> located;
    for (std::uint64_t i = 0; i < count && fields.Ok(); ++i) {
        const auto id = static_cast<std::uint32_t>(fields.Read(version < 2 ? 2 : 4));
        if (version > 0)
            fields.Read(2); // construction method
        fields.Read(2); // data reference index
        sized(baseOffsetSize);
        const std::uint64_t extents = fields.Read(2);
        bool empty = true;
        for (std::uint64_t e = 0; e < extents && fields.Ok(); ++e) {
            sized(indexSize);
            sized(offsetSize);
            if (sized(lengthSize) != 0)
                empty = false;
        }
        if (fields.Ok() && located.insert(id).second && empty && Items.count(id) != 0)
            return true;
    }
    if (!fields.Ok())
        return {};
    return false;
}

} // namespace

bool HasAv1ImageWithoutData(const ImageSource& Source)
{
    const std::optional<Box> meta = FindBox(Source, 0, Source.Size(), FourCc("meta"));
    if (!meta)
        return false;
    const std::int64_t tables = meta->Contents + 4; // after its version and flags
    const std::optional<Box> information = FindBox(Source, tables, meta->End, FourCc("iinf"));
    const std::optional<Box> location = FindBox(Source, tables, meta->End, FourCc("iloc"));
    if (!information || !location)
        return false;
    const std::optional<QByteArray> informationTable = ContentsOf(Source, *information);
    const std::optional<QByteArray> locationTable = ContentsOf(Source, *location);
    if (!informationTable || !locationTable)
        return false;
    const std::set<std::uint32_t> av1 = Av1Items(*informationTable);
    return !av1.empty() && AnyWithoutData(*locationTable, av1).value_or(false);
}

bool HasMetaBox(const ImageSource& Source)
{
    return FindBox(Source, 0, Source.Size(), FourCc("meta")).has_value();
}
