#pragma once
// Picture files for tests, made in code: valid pictures in every format the imaging calls read,
// and each kind of bad file they must refuse without crashing, hanging or drawing.
//
// The test pattern is four solid quadrants of distinct colours, none of them white, so that a
// stretched draw shows where each quarter of the picture went and what was not drawn at all.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The quadrants of the test pattern: top left, top right, bottom left, bottom right.
inline constexpr QRgb QuadrantColours[4] = {qRgb(220, 40, 40), qRgb(40, 180, 60), qRgb(40, 70, 210),
                                            qRgb(240, 200, 40)};

// The pattern: columns below Width / 2 are the left half, rows below Height / 2 the top half.
inline QImage QuadrantPicture(int Width, int Height)
{
    QImage picture(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < Width; ++x)
            row[x] = QuadrantColours[(y < Height / 2 ? 0 : 2) + (x < Width / 2 ? 0 : 1)];
    }
    return picture;
}

// A picture with detail at several scales, as a photograph has: smooth gradients under stripes
// of a few pixels and a checker of larger blocks. For comparing decoders and for benchmarks.
inline QImage DetailedPicture(int Width, int Height)
{
    QImage picture(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const int stripe = ((x + y) / 6) % 2 ? 40 : 0;
            const int checker = ((x / 40) + (y / 40)) % 2 ? 60 : 0;
            row[x] = qRgb(static_cast<int>(std::int64_t{x} * 200 / Width) + stripe,
                          static_cast<int>(std::int64_t{y} * 190 / Height) + checker / 2,
                          120 + checker - stripe);
        }
    }
    return picture;
}

// The formats of WritePicture, by Qt's names.
inline constexpr const char* PictureFormats[] = {"jpeg", "png", "bmp", "gif", "ico", "tiff", "webp"};

// A GIF of the frames (all of one size), built by hand since Qt reads GIF but does not write
// it. The palette is the frames' own colours, or a 6 x 6 x 6 cube when they have more than 256.
// Each frame's LZW stream is all literals at nine bits, with a clear code often enough that the
// code width never grows.
inline QByteArray EncodeGif(const std::vector<QImage>& Frames)
{
    std::vector<QImage> frames;
    for (const QImage& frame : Frames)
        frames.push_back(frame.convertToFormat(QImage::Format_RGB32));
    QSet<QRgb> distinct;
    for (const QImage& frame : frames)
        for (int y = 0; y < frame.height() && distinct.size() <= 256; ++y)
            for (int x = 0; x < frame.width() && distinct.size() <= 256; ++x)
                distinct.insert(frame.pixel(x, y) | 0xFF000000u);
    std::vector<QRgb> palette;
    const bool cube = distinct.size() > 256;
    if (cube) {
        for (int i = 0; i < 216; ++i)
            palette.push_back(qRgb(i / 36 * 51, i / 6 % 6 * 51, i % 6 * 51));
    } else {
        palette.assign(distinct.begin(), distinct.end());
    }
    palette.resize(256, qRgb(0, 0, 0));
    const auto indexOf = [&](QRgb Colour) {
        if (cube)
            return (qRed(Colour) + 25) / 51 * 36 + (qGreen(Colour) + 25) / 51 * 6 + (qBlue(Colour) + 25) / 51;
        return static_cast<int>(std::find(palette.begin(), palette.end(), Colour | 0xFF000000u) - palette.begin());
    };

    QByteArray gif("GIF89a");
    const auto put16 = [&](int Value) {
        gif.append(static_cast<char>(Value & 0xFF));
        gif.append(static_cast<char>((Value >> 8) & 0xFF));
    };
    put16(frames.at(0).width());
    put16(frames.at(0).height());
    gif.append(static_cast<char>(0xF7)); // a global table of 256 colours
    gif.append('\0');
    gif.append('\0');
    for (const QRgb colour : palette) {
        gif.append(static_cast<char>(qRed(colour)));
        gif.append(static_cast<char>(qGreen(colour)));
        gif.append(static_cast<char>(qBlue(colour)));
    }
    for (const QImage& frame : frames) {
        gif.append(',');
        put16(0);
        put16(0);
        put16(frame.width());
        put16(frame.height());
        gif.append('\0');
        gif.append('\x08'); // minimum code size: eight bits of literals

        QByteArray codes;
        std::uint32_t bits = 0;
        int bitCount = 0;
        const auto putCode = [&](int Code) {
            bits |= static_cast<std::uint32_t>(Code) << bitCount;
            bitCount += 9;
            while (bitCount >= 8) {
                codes.append(static_cast<char>(bits & 0xFF));
                bits >>= 8;
                bitCount -= 8;
            }
        };
        constexpr int clear = 256, end = 257, literalsPerClear = 250;
        int sinceClear = literalsPerClear;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                if (sinceClear == literalsPerClear) {
                    putCode(clear);
                    sinceClear = 0;
                }
                putCode(indexOf(frame.pixel(x, y)));
                ++sinceClear;
            }
        putCode(end);
        if (bitCount > 0)
            codes.append(static_cast<char>(bits & 0xFF));
        for (qsizetype at = 0; at < codes.size(); at += 255) {
            const qsizetype length = std::min<qsizetype>(255, codes.size() - at);
            gif.append(static_cast<char>(length));
            gif.append(codes.mid(at, length));
        }
        gif.append('\0');
    }
    gif.append(';');
    return gif;
}

// Writes Bytes to Path; false when that fails.
inline bool WriteBytes(const std::string& Path, const QByteArray& Bytes)
{
    QFile file(QString::fromStdString(Path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(Bytes) == Bytes.size();
}

// The file of Picture in Format (one of PictureFormats). Lossy formats get high quality (WebP's
// top quality is lossless); Quality overrides it. Empty when it cannot be written, among them
// icons over 256 x 256, which Qt would silently shrink.
inline QByteArray EncodePicture(const QImage& Picture, const char* Format, int Quality = -1,
                                bool Progressive = false)
{
    if (QByteArray(Format) == "gif")
        return EncodeGif({Picture});
    if (QByteArray(Format) == "ico" && (Picture.width() > 256 || Picture.height() > 256))
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, Format);
    const QByteArray format(Format);
    writer.setQuality(Quality >= 0 ? Quality : format == "jpeg" ? 95 : format == "webp" ? 100 : -1);
    writer.setProgressiveScanWrite(Progressive);
    if (!writer.write(Picture))
        return {};
    return bytes;
}

// Writes Picture into Folder/Name; returns the path, or "" when it could not be written.
inline std::string WriteImage(const std::string& Folder, const std::string& Name, const QImage& Picture,
                              const char* Format, int Quality = -1, bool Progressive = false)
{
    const std::string path = Folder + "/" + Name;
    const QByteArray bytes = EncodePicture(Picture, Format, Quality, Progressive);
    return !bytes.isEmpty() && WriteBytes(path, bytes) ? path : std::string();
}

// Writes the quadrant pattern of Width x Height into Folder/Name in Format.
inline std::string WritePicture(const std::string& Folder, const std::string& Name, const char* Format, int Width,
                                int Height)
{
    return WriteImage(Folder, Name, QuadrantPicture(Width, Height), Format);
}

// Every kind of file the imaging calls must refuse, by loading or by drawing, without drawing.
enum class BadFile {
    Empty,            // no bytes at all
    Text,             // a sentence in a file named like a JPEG
    JpegStartOnly,    // nothing after the start-of-image marker
    JpegCutInHeader,  // ends before its frame header
    JpegCutInData,    // ends half-way through the compressed data
    JpegFlippedBytes, // a run of inverted bytes in the middle of the compressed data
    JpegJunkAfterStart, // one stray byte between the start marker and the next
    JpegHugeHeader,   // a frame header that claims 65000 x 65000 pixels
    JpegHugeProgressive, // the same of a progressive file, whose coefficients need gibibytes
    PngHugeHeader,    // an image header that claims 30000 x 30000 pixels
    PngInterlacedOverBudget, // interlaced 20000 x 20000: decoded whole, 1.6 GB, more than a paint may use
    Directory,        // a folder named like a picture
    Fifo,             // a named pipe nobody writes to: reading it would wait for ever
    Unreadable,       // a valid JPEG without read permission (root reads it anyway)
    Oversized,        // more than a gibibyte, all holes on disk
};

inline constexpr BadFile AllBadFiles[] = {
    BadFile::Empty,
    BadFile::Text,
    BadFile::JpegStartOnly,
    BadFile::JpegCutInHeader,
    BadFile::JpegCutInData,
    BadFile::JpegFlippedBytes,
    BadFile::JpegJunkAfterStart,
    BadFile::JpegHugeHeader,
    BadFile::JpegHugeProgressive,
    BadFile::PngHugeHeader,
    BadFile::PngInterlacedOverBudget,
    BadFile::Directory,
    BadFile::Fifo,
    BadFile::Unreadable,
    BadFile::Oversized,
};

inline const char* BadFileName(BadFile Kind)
{
    switch (Kind) {
    case BadFile::Empty: return "Empty";
    case BadFile::Text: return "Text";
    case BadFile::JpegStartOnly: return "JpegStartOnly";
    case BadFile::JpegCutInHeader: return "JpegCutInHeader";
    case BadFile::JpegCutInData: return "JpegCutInData";
    case BadFile::JpegFlippedBytes: return "JpegFlippedBytes";
    case BadFile::JpegJunkAfterStart: return "JpegJunkAfterStart";
    case BadFile::JpegHugeHeader: return "JpegHugeHeader";
    case BadFile::JpegHugeProgressive: return "JpegHugeProgressive";
    case BadFile::PngHugeHeader: return "PngHugeHeader";
    case BadFile::PngInterlacedOverBudget: return "PngInterlacedOverBudget";
    case BadFile::Directory: return "Directory";
    case BadFile::Fifo: return "Fifo";
    case BadFile::Unreadable: return "Unreadable";
    case BadFile::Oversized: return "Oversized";
    }
    return "?";
}

// Where the parts of a baseline JPEG begin: its frame header and its compressed data.
struct JpegLayout
{
    qsizetype Frame = -1; // the start-of-frame marker
    qsizetype Data = -1;  // the first byte after the start-of-scan header
};

inline JpegLayout FindJpegLayout(const QByteArray& Jpeg)
{
    JpegLayout layout;
    const auto byte = [&](qsizetype At) { return static_cast<unsigned char>(Jpeg[At]); };
    for (qsizetype at = 2; at + 4 <= Jpeg.size() && byte(at) == 0xFF;) {
        const unsigned char marker = byte(at + 1);
        const qsizetype length = byte(at + 2) << 8 | byte(at + 3);
        if (marker == 0xC0 || marker == 0xC2)
            layout.Frame = at;
        if (marker == 0xDA) {
            layout.Data = at + 2 + length;
            break;
        }
        at += 2 + length;
    }
    return layout;
}

// The CRC of a PNG chunk, over its type and data.
inline std::uint32_t PngCrc(const QByteArray& TypeAndData)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : TypeAndData) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray BigEndian32(std::uint32_t Value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((Value >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

inline QByteArray PngChunk(const char* Type, const QByteArray& Data)
{
    const QByteArray typeAndData = QByteArray(Type) + Data;
    return BigEndian32(static_cast<std::uint32_t>(Data.size())) + typeAndData + BigEndian32(PngCrc(typeAndData));
}

// The header chunk of an eight-bit RGB picture of Width x Height, interlaced or not.
inline QByteArray PngHeader(std::uint32_t Width, std::uint32_t Height, bool Interlaced = false)
{
    return PngChunk("IHDR", BigEndian32(Width) + BigEndian32(Height) + QByteArray("\x08\x02\x00\x00", 4) +
                                QByteArray(1, Interlaced ? '\x01' : '\x00'));
}

// The signature and the header chunk of a PNG of eight-bit RGB: what comes before its data.
inline QByteArray PngStart(std::uint32_t Width, std::uint32_t Height, bool Interlaced = false)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngHeader(Width, Height, Interlaced);
}

// Writes a bad file of the kind into Folder, named Name or, without one, after the kind with the
// extension of the picture it pretends to be. Returns its path, or "" when it could not be made.
inline std::string WriteBadFile(const std::string& Folder, BadFile Kind, const std::string& Name = {})
{
    const std::string extension =
        Kind == BadFile::PngHugeHeader || Kind == BadFile::PngInterlacedOverBudget ? ".png" : ".jpg";
    const std::string path = Folder + "/" + (Name.empty() ? BadFileName(Kind) + extension : Name);
    const QByteArray jpeg = EncodePicture(QuadrantPicture(64, 48), "jpeg", 90);
    const JpegLayout layout = FindJpegLayout(jpeg);
    if (layout.Frame < 0 || layout.Data < 0)
        return {};

    switch (Kind) {
    case BadFile::Empty: return WriteBytes(path, {}) ? path : std::string();
    case BadFile::Text:
        return WriteBytes(path, "This is not a picture, only a sentence in a file named like one.\n") ? path
                                                                                                        : std::string();
    case BadFile::JpegStartOnly: return WriteBytes(path, jpeg.left(2)) ? path : std::string();
    case BadFile::JpegCutInHeader: return WriteBytes(path, jpeg.left(layout.Frame)) ? path : std::string();
    case BadFile::JpegCutInData:
        return WriteBytes(path, jpeg.left((layout.Data + jpeg.size()) / 2)) ? path : std::string();
    case BadFile::JpegFlippedBytes: {
        QByteArray flipped = jpeg;
        const qsizetype middle = (layout.Data + jpeg.size()) / 2;
        for (qsizetype at = middle; at < middle + 24; ++at)
            flipped[at] = static_cast<char>(~flipped[at]);
        return WriteBytes(path, flipped) ? path : std::string();
    }
    case BadFile::JpegJunkAfterStart:
        return WriteBytes(path, jpeg.left(2) + QByteArray(1, '\x42') + jpeg.mid(2)) ? path : std::string();
    case BadFile::JpegHugeHeader:
    case BadFile::JpegHugeProgressive: {
        // The frame header: marker, length, precision, then height and width, big-endian.
        QByteArray huge = Kind == BadFile::JpegHugeHeader ? jpeg : EncodePicture(QuadrantPicture(64, 48), "jpeg", 90, true);
        const qsizetype frame = FindJpegLayout(huge).Frame;
        if (frame < 0)
            return {};
        for (const qsizetype at : {frame + 5, frame + 7}) {
            huge[at] = static_cast<char>(65000 >> 8);
            huge[at + 1] = static_cast<char>(65000 & 0xFF);
        }
        return WriteBytes(path, huge) ? path : std::string();
    }
    case BadFile::PngHugeHeader:
    case BadFile::PngInterlacedOverBudget: {
        // Eight-bit RGB, 30000 x 30000 (or interlaced 20000 x 20000), then a compressed stream
        // of nothing.
        const bool interlaced = Kind == BadFile::PngInterlacedOverBudget;
        const std::uint32_t side = interlaced ? 20000 : 30000;
        const QByteArray png = PngStart(side, side, interlaced) +
                               PngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
                               PngChunk("IEND", {});
        return WriteBytes(path, png) ? path : std::string();
    }
    case BadFile::Directory: return QDir().mkpath(QString::fromStdString(path)) ? path : std::string();
    case BadFile::Fifo: return ::mkfifo(path.c_str(), 0644) == 0 ? path : std::string();
    case BadFile::Unreadable:
        return WriteBytes(path, jpeg) && ::chmod(path.c_str(), 0) == 0 ? path : std::string();
    case BadFile::Oversized: {
        // One byte more than a gibibyte: the imaging calls refuse it from its size alone.
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor < 0)
            return {};
        const bool sized = ::ftruncate(descriptor, (off_t{1} << 30) + 1) == 0;
        ::close(descriptor);
        return sized ? path : std::string();
    }
    }
    return {};
}
