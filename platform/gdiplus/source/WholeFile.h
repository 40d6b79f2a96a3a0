#pragma once
// The file whole in memory, for the libraries that decode only from memory (libjxl).

#include "gdiplus/decoding/DecodeBudget.h"
#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"

#include <QString>

#include <cstdint>
#include <vector>

// The file's bytes into Bytes, within the budget besides Beside bytes; What names the file in the
// explanation ("the WebP file").
inline GpStatus ReadWholeFile(const ImageSource& Source, std::int64_t Beside, const QString& What,
                              std::vector<std::uint8_t>& Bytes, QString& Explanation)
{
    if (!WithinDecodeBudget(Source.Size() + Beside, What, Explanation))
        return OutOfMemory;
    if (const GpStatus status = Allocated(qPrintable(What), Explanation,
                                          [&] { Bytes.resize(static_cast<std::size_t>(Source.Size())); });
        status != Ok)
        return status;
    const std::int64_t got = Source.ReadAt(0, Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    if (got < 0)
        return CannotRead(Explanation);
    Bytes.resize(static_cast<std::size_t>(got));
    return Ok;
}
