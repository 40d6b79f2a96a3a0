#include "gdiplus/metafile/Metafile.h"

#include <cstring>

namespace {

std::uint32_t Le32(const std::uint8_t* At)
{
    return std::uint32_t{At[0]} | std::uint32_t{At[1]} << 8 | std::uint32_t{At[2]} << 16 | std::uint32_t{At[3]} << 24;
}

std::uint16_t Le16(const std::uint8_t* At)
{
    return static_cast<std::uint16_t>(At[0] | At[1] << 8);
}

} // namespace

bool LooksLikeMetafile(const std::uint8_t* Head, int Length, MetafileKind& Kind)
{
    // EMF: the first record is EMR_HEADER (type 1), with the " EMF" signature at offset 40.
    if (Length >= 44 && Le32(Head) == 1 && std::memcmp(Head + 40, " EMF", 4) == 0) {
        Kind = MetafileKind::Emf;
        return true;
    }
    // WMF with the placeable header in front.
    if (Length >= 4 && Le32(Head) == 0x9AC6CDD7u) {
        Kind = MetafileKind::Wmf;
        return true;
    }
    // WMF without it: type 1 (memory) or 2 (disk), a header of 9 words, version 1.0 or 3.0.
    if (Length >= 6 && (Le16(Head) == 1 || Le16(Head) == 2) && Le16(Head + 2) == 9 &&
        (Le16(Head + 4) == 0x0100 || Le16(Head + 4) == 0x0300)) {
        Kind = MetafileKind::Wmf;
        return true;
    }
    return false;
}

GpStatus InspectMetafile(const ImageSource&, MetafileKind, QSize&, QString& Explanation)
{
    Explanation = QStringLiteral("metafiles are not read yet");
    return NotImplemented;
}

GpStatus PlayMetafile(const ImageSource&, MetafileKind, QPainter&, const QRectF&, int, QString& Explanation)
{
    Explanation = QStringLiteral("metafiles are not played yet");
    return NotImplemented;
}
