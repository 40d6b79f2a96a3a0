#include "gdiplus/formats/JpegScanFilter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char StartOfImage = 0xD8;
constexpr unsigned char EndOfImage = 0xD9;
constexpr unsigned char StartOfScan = 0xDA;

bool StartsFrame(unsigned char Code)
{
    // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return Code >= 0xC0 && Code <= 0xCF && Code != 0xC4 && Code != 0xC8 && Code != 0xCC;
}

bool StandsAlone(unsigned char Code)
{
    return (Code >= 0xD0 && Code <= 0xD7) || Code == 0x01; // RSTn, TEM: no length, no body
}

std::int64_t CeilDiv(std::int64_t Value, std::int64_t By)
{
    return (Value + By - 1) / By;
}

} // namespace

void JpegScanFilter::Emit(const unsigned char* Bytes, std::size_t Count, std::vector<unsigned char>* Output) const
{
    if (Output && Count > 0)
        Output->insert(Output->end(), Bytes, Bytes + Count);
}

std::int64_t JpegScanFilter::LongestScanData(std::int64_t Blocks, bool Arithmetic)
{
    // Huffman: at most 16 bits of code and 16 extra bits for each of the 64 coefficients.
    // Arithmetic: at most about 35 decisions a coefficient, each renormalising at most 15 bits,
    // taken twice over. Doubled for stuffing; 2 bytes of restart marker a block.
    const std::int64_t perBlock = (Arithmetic ? 8192 : 256) * 2 + 2;
    constexpr std::int64_t fill = 64 << 10;
    return Blocks * perBlock + fill;
}

// Counts one more byte of a scan's entropy-coded data; false, with the walk broken, when the
// scan cannot hold it.
bool JpegScanFilter::TakeScanByte()
{
    if (FScanBytesLeft <= 0) {
        FOverlong = true;
        FState = State::Broken;
        return false;
    }
    --FScanBytesLeft;
    return true;
}

bool JpegScanFilter::Feed(const unsigned char* Bytes, std::size_t Count, std::vector<unsigned char>* Output)
{
    const std::int64_t start = FWalked;
    std::size_t at = 0;
    while (at < Count && FState != State::Ended && FState != State::Broken) {
        const unsigned char byte = Bytes[at];
        switch (FState) {
        case State::StartMarker:
            if (byte != (FRemaining == 2 ? 0xFF : StartOfImage)) {
                FState = State::Broken;
                break;
            }
            Emit(&byte, 1, Output);
            ++at;
            if (--FRemaining == 0)
                FState = State::MarkerPrefix;
            break;
        case State::MarkerPrefix:
            // The decoder would skip stray bytes here with a warning, which fails it anyway.
            if (byte != 0xFF) {
                FState = State::Broken;
                break;
            }
            ++at;
            FState = State::MarkerCode;
            break;
        case State::MarkerCode:
            ++at;
            if (byte == 0xFF)
                break; // fill
            if (byte == 0x00) {
                FState = State::Broken;
                break;
            }
            StartSegment(byte, Output);
            break;
        case State::Length:
            FHeader.push_back(byte);
            ++at;
            if (--FRemaining > 0)
                break;
            {
                const std::size_t length = std::size_t{FHeader[2]} << 8 | FHeader[3];
                if (length < 2) {
                    FState = State::Broken;
                    break;
                }
                FRemaining = length - 2;
            }
            if (FCode == StartOfScan || StartsFrame(FCode)) {
                FState = State::Header;
                if (FRemaining == 0)
                    EndHeader(Output, start + static_cast<std::int64_t>(at));
            } else {
                Emit(FHeader.data(), FHeader.size(), Output);
                FState = FRemaining == 0 ? State::MarkerPrefix : State::Payload;
            }
            break;
        case State::Payload: {
            const std::size_t taken = std::min(FRemaining, Count - at);
            Emit(Bytes + at, taken, Output);
            at += taken;
            FRemaining -= taken;
            if (FRemaining == 0)
                FState = State::MarkerPrefix;
            break;
        }
        case State::Header: {
            const std::size_t taken = std::min(FRemaining, Count - at);
            FHeader.insert(FHeader.end(), Bytes + at, Bytes + at + taken);
            at += taken;
            FRemaining -= taken;
            if (FRemaining == 0)
                EndHeader(Output, start + static_cast<std::int64_t>(at));
            break;
        }
        case State::Entropy: {
            const auto* found = static_cast<const unsigned char*>(std::memchr(Bytes + at, 0xFF, Count - at));
            std::size_t end = found ? static_cast<std::size_t>(found - Bytes) : Count;
            // No more of the run than the scan can hold; the next byte breaks the walk.
            end = at + static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(end - at), FScanBytesLeft));
            FScanBytesLeft -= static_cast<std::int64_t>(end - at);
            if (!FDropScan)
                Emit(Bytes + at, end - at, Output);
            at = end;
            if (at < Count && Bytes[at] != 0xFF) {
                TakeScanByte();
                break;
            }
            if (found && TakeScanByte()) {
                ++at;
                FState = State::EntropyFF;
            }
            break;
        }
        case State::EntropyFF: {
            if (!TakeScanByte())
                break;
            ++at;
            // Stuffing (00), fill (FF) and restart markers belong to the scan; anything else is
            // the marker after it.
            const bool inScan = byte == 0x00 || byte == 0xFF || (byte >= 0xD0 && byte <= 0xD7);
            if (!inScan) {
                StartSegment(byte, Output);
                break;
            }
            if (!FDropScan) {
                const unsigned char pair[2] = {0xFF, byte};
                Emit(pair, byte == 0xFF ? 1 : 2, Output);
            }
            if (byte != 0xFF)
                FState = State::Entropy;
            break;
        }
        case State::Ended:
        case State::Broken: break;
        }
    }
    FWalked = start + static_cast<std::int64_t>(at);
    return FState != State::Broken;
}

void JpegScanFilter::StartSegment(unsigned char Code, std::vector<unsigned char>* Output)
{
    const unsigned char marker[2] = {0xFF, Code};
    if (Code == StartOfImage) {
        FState = State::Broken;
    } else if (Code == EndOfImage) {
        Emit(marker, 2, Output);
        FState = State::Ended;
    } else if (StandsAlone(Code)) {
        Emit(marker, 2, Output);
        FState = State::MarkerPrefix;
    } else {
        FCode = Code;
        FHeader.assign(marker, marker + 2);
        FRemaining = 2;
        FState = State::Length;
    }
}

void JpegScanFilter::EndHeader(std::vector<unsigned char>* Output, std::int64_t Position)
{
    if (FCode != StartOfScan) {
        ReadFrame();
        Emit(FHeader.data(), FHeader.size(), Output);
        FState = State::MarkerPrefix;
        return;
    }
    // Body: Ns, Ns pairs of component selector and tables, Ss, Se, Ah/Al. An AC scan holds one
    // component; one that claims more passes, for the decoder to refuse.
    const std::size_t components = FHeader.size() > 4 ? FHeader[4] : 0;
    const std::size_t spectralStart = 4 + 1 + 2 * components;
    FDropScan = FProgressive && components == 1 && spectralStart < FHeader.size() && FHeader[spectralStart] > 0 &&
                FDcOnly.test(FHeader[5]);
    if (!FollowScan(FDropScan)) {
        FState = State::Broken;
        return;
    }
    const std::int64_t blocks = BlocksOfScan();
    if (!FDropScan) {
        Emit(FHeader.data(), FHeader.size(), Output);
        FScanBlocks += blocks;
    }
    FScanBytesLeft = LongestScanData(blocks, FArithmetic);
    if (++FScans == 1)
        FFirstScanAt = Position;
    FState = State::Entropy;
}

void JpegScanFilter::ReadFrame()
{
    // Body: precision, height, width, Nf, Nf triples of id, sampling factors and table.
    const unsigned char* body = FHeader.data() + 4;
    const std::size_t size = FHeader.size() - 4;
    FProgressive = FCode == 0xC2 || FCode == 0xC6 || FCode == 0xCA || FCode == 0xCE;
    FArithmetic = FCode >= 0xC9;
    FComponents.clear();
    if (size < 6)
        return;
    FHeight = body[1] << 8 | body[2];
    FWidth = body[3] << 8 | body[4];
    const std::size_t count = body[5];
    for (std::size_t i = 0; i < count && 6 + 3 * i + 2 < size; ++i) {
        // Factors outside 1-4 fail the decode; here they only must not divide by zero.
        const unsigned char factors = body[6 + 3 * i + 1];
        Component component{body[6 + 3 * i], std::clamp(factors >> 4, 1, 4), std::clamp(factors & 15, 1, 4), {}};
        component.Precision.fill(-1);
        FComponents.push_back(component);
    }
}

// The progression a progressive decoder keeps, for every scan: which bits of which coefficients
// each component has had. A scan LeftOut must be one the decoder would take without complaint:
// a valid header, and its bits the next ones of a band whose DC came first.
bool JpegScanFilter::FollowScan(bool LeftOut)
{
    if (!FProgressive)
        return true;
    const std::size_t count = FHeader.size() > 4 ? FHeader[4] : 0;
    const bool whole = count >= 1 && count <= 4 && FHeader.size() == 4 + 1 + 2 * count + 3;
    if (!whole)
        return !LeftOut; // the decoder refuses it when it sees it
    const unsigned first = FHeader[5 + 2 * count], last = FHeader[6 + 2 * count];
    const unsigned high = FHeader[7 + 2 * count] >> 4, low = FHeader[7 + 2 * count] & 15;
    bool valid = (first == 0 ? last == 0 : first <= last && last <= 63 && count == 1) &&
                 (high == 0 || low == high - 1) && low <= 13;
    for (std::size_t i = 0; i < count; ++i) {
        const auto component = std::find_if(FComponents.begin(), FComponents.end(),
                                            [&](const Component& c) { return c.Id == FHeader[5 + 2 * i]; });
        if (component == FComponents.end()) {
            valid = false;
            continue;
        }
        if (first > 0 && component->Precision[0] < 0)
            valid = false; // AC before DC
        for (unsigned k = first; valid && k <= last && k < 64; ++k) {
            if (high != static_cast<unsigned>(std::max<int>(component->Precision[k], 0)))
                valid = false;
            component->Precision[k] = static_cast<signed char>(low);
        }
    }
    return valid || !LeftOut;
}

std::int64_t JpegScanFilter::BlocksOfScan() const
{
    int horizontalMost = 1, verticalMost = 1;
    for (const Component& component : FComponents) {
        horizontalMost = std::max(horizontalMost, component.Horizontal);
        verticalMost = std::max(verticalMost, component.Vertical);
    }
    const std::size_t count = FHeader.size() > 4 ? FHeader[4] : 0;
    std::int64_t blocks = 0;
    for (std::size_t i = 0; i < count && 5 + 2 * i < FHeader.size(); ++i) {
        const auto component = std::find_if(FComponents.begin(), FComponents.end(),
                                            [&](const Component& c) { return c.Id == FHeader[5 + 2 * i]; });
        if (component == FComponents.end())
            continue; // the decoder refuses the scan
        if (count == 1) {
            // A scan of one component covers its own blocks.
            const std::int64_t width = CeilDiv(std::int64_t{FWidth} * component->Horizontal, horizontalMost);
            const std::int64_t height = CeilDiv(std::int64_t{FHeight} * component->Vertical, verticalMost);
            blocks += CeilDiv(width, 8) * CeilDiv(height, 8);
        } else {
            // An interleaved scan covers whole units of the largest sampling factors.
            blocks += CeilDiv(FWidth, 8 * horizontalMost) * CeilDiv(FHeight, 8 * verticalMost) *
                      component->Horizontal * component->Vertical;
        }
    }
    return blocks;
}
