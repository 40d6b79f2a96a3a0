#pragma once
// A walk over the markers of a JPEG file as its bytes arrive, chunk by chunk, for the JPEG
// decoder:
// - A component that a decode scales to one pixel per block (at 1/8 of the size, but for a
//   subsampled one that libjpeg decodes at 2 x 2 a block to spare its upsampling) shows its DC
//   coefficients alone. The decoder reads a progressive
//   file through this walk with the AC scans of those components left out, every scan of one of
//   them whose spectral selection starts above 0; headers, tables, the DC first and refinement
//   scans and the other components' scans pass unchanged.
// - Before decoding a file of many scans, the decoder walks it once to learn the entropy
//   decoder's work, the blocks each scan covers summed over the scans, and refuses a file that
//   asks too much.
// The walk follows the stream's structure; the decoder checks everything else in what passes.
// What it leaves out the decoder never sees, so there the walk checks what the decoder would
// have: a scan left out whose header or place in the progression the decoder would refuse or
// warn about breaks the walk, and the decode fails as the whole file's would. Damage inside the
// entropy-coded data of a scan left out goes unseen.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

class JpegScanFilter
{
public:
    // Component identifiers, 0-255, as the frame header gives them.
    using Components = std::bitset<256>;

    // A walk that leaves out the AC scans of the DcOnly components; every scan passes when none.
    explicit JpegScanFilter(Components DcOnly = {}) : FDcOnly(DcOnly) {}

    // Walks Count more bytes of the file and appends the bytes that pass to Output, when given.
    // Returns false once the bytes are no JPEG stream the walk can follow (no start marker, a
    // segment too short for its length field, bytes between segments) or a scan left out is one
    // the decoder would refuse; it then stays false.
    bool Feed(const unsigned char* Bytes, std::size_t Count, std::vector<unsigned char>* Output);

    // The end-of-image marker has passed; what follows it is dropped.
    bool Ended() const { return FState == State::Ended; }

    // The blocks the scans that passed cover, summed over them: one block for each 8 x 8 block of
    // each component a scan holds.
    std::int64_t ScanBlocks() const { return FScanBlocks; }

    // The walk is within a scan's entropy-coded data, which may hold ScanBytesLeft more bytes.
    bool InScan() const { return FState == State::Entropy || FState == State::EntropyFF; }
    std::int64_t ScanBytesLeft() const { return FScanBytesLeft; }

    // The walk broke on a scan's data longer than its blocks can hold.
    bool Overlong() const { return FOverlong; }

    // The bytes walked so far; once the walk broke or ended, where it stopped.
    std::int64_t Walked() const { return FWalked; }

    // Where the first scan's entropy-coded data starts, just past its header; -1 before it.
    std::int64_t FirstScanAt() const { return FFirstScanAt; }

    // The most entropy-coded bytes a scan of Blocks blocks can hold: every coefficient of every
    // block at its longest code and extra bits (Huffman) or decisions (arithmetic), every byte
    // stuffed, a restart marker after every block, and room for fill bytes.
    static std::int64_t LongestScanData(std::int64_t Blocks, bool Arithmetic);

private:
    enum class State {
        StartMarker,  // the first two bytes, FF D8
        MarkerPrefix, // between segments: FF
        MarkerCode,   // after FF: fill bytes FF, then the code
        Length,       // the two bytes of a segment's length
        Payload,      // a segment that passes as it comes
        Header,       // a frame or scan header, gathered whole before it passes
        Entropy,      // a scan's entropy-coded data
        EntropyFF,    // FF within it: stuffing, a restart marker or the marker after the scan
        Ended,
        Broken,
    };

    struct Component
    {
        int Id = 0;
        int Horizontal = 1;
        int Vertical = 1;
        // Of each coefficient, the bit position its scans so far have reached; -1 before any.
        std::array<signed char, 64> Precision;
    };

    void Emit(const unsigned char* Bytes, std::size_t Count, std::vector<unsigned char>* Output) const;
    void StartSegment(unsigned char Code, std::vector<unsigned char>* Output);
    bool TakeScanByte();
    void EndHeader(std::vector<unsigned char>* Output, std::int64_t Position);
    void ReadFrame();
    bool FollowScan(bool LeftOut);
    std::int64_t BlocksOfScan() const;

    Components FDcOnly;
    State FState = State::StartMarker;
    unsigned char FCode = 0;         // of the segment being walked
    std::size_t FRemaining = 2;      // bytes of the start marker, a length field or a segment still to come
    std::vector<unsigned char> FHeader; // marker, length and body of a frame or scan header
    bool FDropScan = false;          // the scan being walked is left out
    bool FProgressive = false;
    bool FArithmetic = false;
    int FWidth = 0;
    int FHeight = 0;
    std::vector<Component> FComponents;
    std::int64_t FScanBlocks = 0;
    std::int64_t FScanBytesLeft = 0; // of the scan being walked, before it is longer than it can be
    bool FOverlong = false;
    std::int64_t FWalked = 0;
    int FScans = 0;
    std::int64_t FFirstScanAt = -1;
};
