#pragma once
// Shrinking a decoded picture to the size of a draw, in both directions, by averaging over areas:
// every pixel written is the mean of the part of the picture it covers, each picture pixel
// weighted by how much of it lies under the written one, within a twentieth of a level of the
// exact mean before rounding. (A draw that enlarges in either direction goes through Qt's smooth
// scaling instead; see DrawSink.)

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

// The averaging for a picture that arrives a row at a time, as a decoder makes it: Region of a
// picture PictureWidth pixels wide is averaged down to Target (neither direction
// enlarging), and the rows and columns Window of the result are written into Output, a
// Window-sized picture of Format_RGB32 (Opaque) or Format_ARGB32_Premultiplied. It keeps two
// rows of sums, whatever the picture's height.
class RowAverager
{
public:
    // Null when there is no memory for the sums.
    static std::unique_ptr<RowAverager> Create(int PictureWidth, const QRect& Region, QSize Target,
                                               const QRect& Window, bool Opaque, QImage& Output);
    ~RowAverager();
    RowAverager(const RowAverager&) = delete;
    RowAverager& operator=(const RowAverager&) = delete;

    // Row Y of the picture, PictureWidth pixels; rows come in order, top to bottom. Rows outside
    // the region are passed over.
    void Feed(int Y, const std::uint32_t* Pixels);
    // Rows Y to Y + Count - 1 of the picture, all alike: the work is that of the written rows
    // they fall under, whatever Count is.
    void FeedAlike(int Y, int Count, const std::uint32_t* Pixels);
    // Row Y of an opaque picture as bytes R, G, B, PictureWidth pixels: the same pixels as Feed
    // writes for the row's Format_RGB32 pixels, without those being made. A picture's rows all
    // come this way or all through Feed and FeedAlike.
    void FeedRgb(int Y, const std::uint8_t* Rgb);

    // The bytes the averager holds for a region this wide, for budgeting before it is made.
    static std::int64_t WorkingBytes(int RegionWidth, int TargetWidth);

private:
    struct Kernel;
    RowAverager(std::unique_ptr<Kernel> Weights, const QRect& Region, const QRect& Window, bool Opaque,
                QImage& Output);
    void FeedBytes(int Y, const std::uint8_t* Row);
    void Accumulate(int TargetRow, std::uint32_t Weight, const std::uint8_t* Row);
    void Finish(int TargetRow);

    std::unique_ptr<Kernel> FKernel;
    QRect FRegion, FWindow;
    bool FOpaque;
    QImage& FOutput;
    int FFirstColumn = 0, FEndColumn = 0; // the region's columns under the window
    int FChannels = 0;                     // bytes a pixel of the rows fed: 4, or 3 for R, G, B
    // The sums of two written rows, by row parity: a sum for each byte of the rows fed under the
    // window, in the rows' order.
    std::vector<std::uint32_t> FWide[2];
    std::vector<std::uint16_t> FNarrow;
    int FNextRow = 0; // the first written row not yet finished
};
