#pragma once
// What the tests of the imaging calls share: a fixture with a session and a folder of its own,
// loading and drawing in one step, and ways to compare surfaces.

#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "ImageFixtures.h"
#include "PictureChecks.h"

#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

inline std::u16string Utf16(const std::string& Path)
{
    return QString::fromStdString(Path).toStdU16String();
}

inline QImage WhiteSurface(int Width, int Height, QImage::Format Format = QImage::Format_RGB32)
{
    QImage surface(Width, Height, Format);
    surface.fill(Qt::white);
    return surface;
}

// The largest difference of one channel between the two colours.
inline int ColourDistance(QRgb A, QRgb B)
{
    return std::max({std::abs(qRed(A) - qRed(B)), std::abs(qGreen(A) - qGreen(B)), std::abs(qBlue(A) - qBlue(B))});
}

// The largest and the mean difference of one channel between two surfaces of one size.
struct SurfaceDifference
{
    int Largest = 0;
    double Mean = 0;
};

inline SurfaceDifference Compare(const QImage& A, const QImage& B)
{
    SurfaceDifference difference;
    if (A.size() != B.size())
        return {256, 256};
    std::int64_t sum = 0;
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x) {
            const QRgb a = A.pixel(x, y), b = B.pixel(x, y);
            difference.Largest = std::max(difference.Largest, ColourDistance(a, b));
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    difference.Mean = static_cast<double>(sum) / (3.0 * A.width() * A.height());
    return difference;
}

// The picture as Qt's own reader decodes it whole (as stored, no rotation), smoothly stretched
// over a white surface of Size: what a draw of the whole image onto the whole surface must give.
inline QImage ReferenceDraw(const std::string& Path, QSize Size, QImage::Format Format = QImage::Format_RGB32)
{
    QImageReader reader(QString::fromStdString(Path));
    reader.setAutoTransform(false);
    QImage decoded = reader.read();
    decoded = decoded.convertToFormat(decoded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                : QImage::Format_RGB32);
    QImage surface = WhiteSurface(Size.width(), Size.height(), Format);
    QPainter painter(&surface);
    painter.drawImage(0, 0, decoded.scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return surface;
}

// The image of the file, or null with the status in *Status.
inline GpImagePtr Load(const std::string& Path, GpStatus* Status = nullptr)
{
    GpImage* image = nullptr;
    const GpStatus status = GdipLoadImageFromFile(Utf16(Path).c_str(), &image);
    if (Status)
        *Status = status;
    return GpImagePtr(image);
}

// Draws the source rectangle of the image into the destination rectangle of the surface.
inline GpStatus Draw(GpImage* Image, QImage& Surface, const QRect& Destination, const QRect& Source)
{
    DeviceContext context{&Surface, nullptr};
    GpGraphics* created = nullptr;
    const GpStatus status = GdipCreateFromHDC(&context, &created);
    if (status != Ok)
        return status;
    const GpGraphicsPtr graphics(created);
    return GdipDrawImageRectRectI(graphics.get(), Image, Destination.x(), Destination.y(), Destination.width(),
                                  Destination.height(), Source.x(), Source.y(), Source.width(), Source.height(),
                                  UnitPixel, nullptr, nullptr, nullptr);
}

inline QSize StoredSize(GpImage* Image)
{
    UINT width = 0, height = 0;
    EXPECT_EQ(GdipGetImageWidth(Image, &width), Ok);
    EXPECT_EQ(GdipGetImageHeight(Image, &height), Ok);
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

// Draws the whole image stretched over the whole surface, as the picture panel does.
inline GpStatus DrawStretched(GpImage* Image, QImage& Surface)
{
    return Draw(Image, Surface, Surface.rect(), QRect(QPoint(0, 0), StoredSize(Image)));
}

// Loads the file and draws it stretched over the surface; the first status that is not Ok.
inline GpStatus LoadAndDraw(const std::string& Path, QImage& Surface)
{
    GpStatus status = Ok;
    const GpImagePtr image = Load(Path, &status);
    return status == Ok ? DrawStretched(image.get(), Surface) : status;
}

// The file drawn by the imaging calls at its stored size over white, one drawn pixel for each
// stored one: what the panel shows of it before any scaling. Null when it does not load or draw,
// with the status in *Status.
inline QImage DrawnAtStoredSize(const std::string& Path, GpStatus* Status = nullptr)
{
    GpStatus status = Ok;
    const GpImagePtr image = Load(Path, &status);
    QImage surface;
    if (status == Ok) {
        const QSize size = StoredSize(image.get());
        surface = WhiteSurface(size.width(), size.height());
        status = DrawStretched(image.get(), surface);
    }
    if (Status)
        *Status = status;
    return status == Ok ? surface : QImage();
}

// Writes the bytes as a file at Path, loads it and draws it over Surface, first made white at its
// own size; the first status that is not Ok (GenericError when the file could not be written).
inline GpStatus DrawBytes(const std::string& Path, const QByteArray& Bytes, QImage& Surface)
{
    if (!WriteBytes(Path, Bytes))
        return GenericError;
    Surface = WhiteSurface(Surface.width(), Surface.height());
    return LoadAndDraw(Path, Surface);
}

// Every test runs in a session of its own with a folder of its own, and leaves no image and no
// graphics context alive.
class GdiplusTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(FSession.Status(), Ok);
        ASSERT_TRUE(FFolder.isValid());
    }
    void TearDown() override
    {
        EXPECT_EQ(GdiplusDiagnostics::LiveImages(), 0);
        EXPECT_EQ(GdiplusDiagnostics::LiveGraphics(), 0);
    }

    std::string Folder() const { return FFolder.path().toStdString(); }

private:
    GdiplusSession FSession;
    QTemporaryDir FFolder;
};
