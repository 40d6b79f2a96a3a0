#pragma once
// Resampling a decoded picture to the size of a draw. Shrinking, in both directions, averages
// over areas: every pixel written is the mean of the part of the picture it covers, each picture
// pixel weighted by how much of it lies under the written one. That is written straight into the
// destination rectangle of the surface, so the resampled picture is never a picture of its own.
// Enlarging in either direction goes through Qt's smooth scaling. The averages are within a
// twentieth of a level of the exact ones before rounding.

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

// Whether ResampleOnto can write Region of Picture, resampled to Target, onto Surface: the
// picture is opaque 32-bit, the surface 32-bit, and neither direction enlarges.
bool CanResampleOnto(const QImage& Surface, const QImage& Picture, const QRect& Region, QSize Target);

// Writes Region of Picture, averaged down to Destination's size, over the part of Destination
// that lies on Surface. The pixels written are opaque; nothing outside that part is touched. The
// surface must pass CanResampleOnto and not be painted on meanwhile. Returns false, leaving the
// surface alone, when there is no memory for the kernel's row of sums.
bool ResampleOnto(const QImage& Picture, const QRect& Region, const QRect& Destination, QImage& Surface);

// Region of Picture (Format_RGB32 or Format_ARGB32_Premultiplied) resampled to Target, in the
// picture's format: averaged over areas when shrinking in both directions, Qt's smooth scaling
// otherwise. When no resampling is needed it is a view of the picture's own pixels, valid while
// the picture is. Null when there is no memory.
QImage Resampled(const QImage& Picture, const QRect& Region, QSize Target);

// The same averaging for a picture that arrives a row at a time, as a decoder makes it: Region
// of a picture PictureWidth pixels wide is averaged down to Target (neither direction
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
