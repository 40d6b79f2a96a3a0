#pragma once
// The bytes of one metafile record, read as little-endian fields. A field past the record's end
// reads as zero, so that an optional tail a writer left off costs nothing; a reader that needs
// the bytes asks Has first.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QString>

class RecordCursor
{
public:
    RecordCursor(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}

    std::size_t Size() const { return FSize; }
    bool Has(std::size_t Offset, std::size_t Count) const { return Offset <= FSize && Count <= FSize - Offset; }
    const std::uint8_t* At(std::size_t Offset) const { return FData + Offset; }

    std::uint8_t U8(std::size_t Offset) const { return Has(Offset, 1) ? FData[Offset] : 0; }
    std::uint16_t U16(std::size_t Offset) const
    {
        return Has(Offset, 2) ? static_cast<std::uint16_t>(FData[Offset] | FData[Offset + 1] << 8) : 0;
    }
    std::int16_t S16(std::size_t Offset) const { return static_cast<std::int16_t>(U16(Offset)); }
    std::uint32_t U32(std::size_t Offset) const
    {
        return Has(Offset, 4) ? std::uint32_t{U16(Offset)} | std::uint32_t{U16(Offset + 2)} << 16 : 0;
    }
    std::int32_t S32(std::size_t Offset) const { return static_cast<std::int32_t>(U32(Offset)); }
    float F32(std::size_t Offset) const
    {
        const std::uint32_t bits = U32(Offset);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
};

// Whether the record holds Size bytes; the reason when it does not.
inline bool RecordHolds(const RecordCursor& Record, std::uint64_t Size, QString& Explanation)
{
    if (Record.Size() >= Size)
        return true;
    Explanation = QStringLiteral("a record is shorter than its contents");
    return false;
}
