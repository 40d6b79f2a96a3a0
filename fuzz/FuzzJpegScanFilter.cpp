// The JPEG scan filter on any bytes: it never reads or writes out of bounds, never passes more
// than it was given, and gives the same bytes, verdict, counts, stopping place and notes of the
// first scan's data whether the stream comes whole or in chunks.
//
// The input: one byte whose bits 0-3 choose which of the components 1-4 have their AC scans left
// out, one byte for the chunk size (1-256), then the stream.

#include "gdiplus/formats/JpegScanFilter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Walked
{
    bool Accepted = true;
    bool Ended = false;
    bool Overlong = false;
    std::int64_t ScanBlocks = 0;
    std::int64_t Stopped = 0;
    std::vector<unsigned char> Passed;
    std::int64_t FirstScanAt = 0;

    bool operator==(const Walked&) const = default;
};

Walked Walk(JpegScanFilter::Components DcOnly, const std::uint8_t* Data, std::size_t Size, std::size_t Chunk)
{
    JpegScanFilter filter(DcOnly);
    Walked walked;
    for (std::size_t at = 0; at < Size && walked.Accepted; at += Chunk)
        walked.Accepted = filter.Feed(Data + at, std::min(Chunk, Size - at), &walked.Passed);
    walked.Ended = filter.Ended();
    walked.Overlong = filter.Overlong();
    walked.ScanBlocks = filter.ScanBlocks();
    walked.Stopped = filter.Walked();
    walked.FirstScanAt = filter.FirstScanAt();
    return walked;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 2)
        return 0;
    JpegScanFilter::Components dcOnly;
    for (int bit = 0; bit < 4; ++bit)
        if (Data[0] & (1u << bit))
            dcOnly.set(static_cast<std::size_t>(bit + 1));
    const std::size_t chunk = 1 + Data[1];
    const std::uint8_t* stream = Data + 2;
    const std::size_t size = Size - 2;

    const Walked whole = Walk(dcOnly, stream, size, size == 0 ? 1 : size);
    if (whole.Passed.size() > size || whole.ScanBlocks < 0 || whole.Stopped < 0 ||
        whole.Stopped > static_cast<std::int64_t>(size) || whole.FirstScanAt > whole.Stopped)
        std::abort();
    if (!(Walk(dcOnly, stream, size, chunk) == whole))
        std::abort();
    // Leaving nothing out passes at least what leaving scans out does.
    if (dcOnly.any() && Walk({}, stream, size, size == 0 ? 1 : size).Passed.size() < whole.Passed.size())
        std::abort();
    return 0;
}
