#pragma once
// JPEG files for tests and benchmarks, made in code with libjpeg's compression API, where the
// choices matter: sampling, progressive scan scripts (successive approximation, many scans),
// restart intervals. And a plain decode of a whole file through libjpeg at a scale, the reference
// the program's JPEG decoder is held to.

#include <QByteArray>
#include <QImage>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

struct JpegRecipe
{
    // Cmyk takes the picture's bytes R, G, B, A as the samples C, M, Y, K, stored as they are.
    enum class Colour { Grey, YCbCr, Cmyk };
    Colour Kind = Colour::YCbCr;
    int LumaHorizontal = 2, LumaVertical = 2; // sampling factors of Y; 2, 2 is 4:2:0, 1, 1 is 4:4:4
    bool Progressive = false;                 // jpeg_simple_progression unless Scans are given
    std::vector<jpeg_scan_info> Scans;        // a scan script of its own
    unsigned RestartInterval = 0;             // in MCUs, 0 for none
    int Quality = 90;
};

namespace jpeg_fixtures {

struct Failure
{
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

[[noreturn]] inline void Jump(j_common_ptr Info)
{
    std::longjmp(reinterpret_cast<Failure*>(Info->err)->Jump, 1);
}

inline void Quiet(j_common_ptr) {}

} // namespace jpeg_fixtures

namespace jpeg_fixtures {

// Compresses a Width x Height picture made to the recipe from rows that Fill writes, a row at a
// time, into where Destination(Info) points libjpeg; false when libjpeg refuses the recipe.
template <typename SetDestination, typename RowFill>
bool CompressRows(int Width, int Height, const JpegRecipe& Recipe, SetDestination&& Destination, RowFill&& Fill)
{
    const bool cmyk = Recipe.Kind == JpegRecipe::Colour::Cmyk;
    std::vector<unsigned char> row(static_cast<std::size_t>(Width) * (cmyk ? 4 : 3));
    jpeg_compress_struct info{};
    Failure failure;
    info.err = jpeg_std_error(&failure.Manager);
    failure.Manager.error_exit = Jump;
    failure.Manager.output_message = Quiet;
    if (setjmp(failure.Jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    Destination(info);
    info.image_width = static_cast<JDIMENSION>(Width);
    info.image_height = static_cast<JDIMENSION>(Height);
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, Recipe.Quality, TRUE);
    if (Recipe.Kind == JpegRecipe::Colour::Grey)
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    info.comp_info[0].h_samp_factor = Recipe.LumaHorizontal;
    info.comp_info[0].v_samp_factor = Recipe.LumaVertical;
    if (Recipe.Progressive && Recipe.Scans.empty())
        jpeg_simple_progression(&info);
    if (!Recipe.Scans.empty()) {
        info.scan_info = Recipe.Scans.data();
        info.num_scans = static_cast<int>(Recipe.Scans.size());
    }
    info.restart_interval = Recipe.RestartInterval;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        Fill(static_cast<int>(info.next_scanline), row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace jpeg_fixtures

// A Width x Height JPEG file made to the recipe from rows that Fill writes, a row at a time (three
// bytes R, G, B a pixel, or four C, M, Y, K for CMYK), so that a large one costs little memory to
// make; empty when libjpeg refuses the recipe.
template <typename RowFill>
QByteArray MakeJpegRows(int Width, int Height, const JpegRecipe& Recipe, RowFill&& Fill)
{
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    const bool made = jpeg_fixtures::CompressRows(
        Width, Height, Recipe, [&](jpeg_compress_struct& Info) { jpeg_mem_dest(&Info, &bytes, &size); }, Fill);
    const QByteArray file =
        made ? QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)) : QByteArray();
    std::free(bytes);
    return file;
}

// The same written straight to the file at Path, so that the file never sits in memory either;
// false when it cannot be written or libjpeg refuses the recipe.
template <typename RowFill>
bool WriteJpegRows(const std::string& Path, int Width, int Height, const JpegRecipe& Recipe, RowFill&& Fill)
{
    FILE* file = std::fopen(Path.c_str(), "wb");
    if (!file)
        return false;
    const bool made = jpeg_fixtures::CompressRows(
        Width, Height, Recipe, [&](jpeg_compress_struct& Info) { jpeg_stdio_dest(&Info, file); }, Fill);
    return std::fclose(file) == 0 && made;
}

// The picture as a JPEG file made to the recipe; empty when libjpeg refuses the recipe.
inline QByteArray MakeJpeg(const QImage& Picture, const JpegRecipe& Recipe)
{
    const bool cmyk = Recipe.Kind == JpegRecipe::Colour::Cmyk;
    const QImage rgb = Picture.convertToFormat(cmyk ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * (cmyk ? 4 : 3);
    return MakeJpegRows(rgb.width(), rgb.height(), Recipe,
                        [&](int Y, unsigned char* Row) { std::memcpy(Row, rgb.constScanLine(Y), rowBytes); });
}

// A progressive script of successive approximation in Depth bit planes: the DC of every
// component interleaved, then refined one bit at a time; each component's AC coefficients in
// Bands bands of the spectrum, each first sent at Depth - 1 bits short and then refined bit by
// bit. Components is 1 for grey, 3 for YCbCr.
inline std::vector<jpeg_scan_info> SuccessiveApproximationScans(int Components, int Depth, int Bands)
{
    std::vector<jpeg_scan_info> scans;
    const auto scan = [&](std::vector<int> Of, int First, int Last, int High, int Low) {
        jpeg_scan_info info{};
        info.comps_in_scan = static_cast<int>(Of.size());
        for (std::size_t i = 0; i < Of.size(); ++i)
            info.component_index[i] = Of[i];
        info.Ss = First;
        info.Se = Last;
        info.Ah = High;
        info.Al = Low;
        scans.push_back(info);
    };
    std::vector<int> all;
    for (int c = 0; c < Components; ++c)
        all.push_back(c);
    const int top = Depth - 1;
    scan(all, 0, 0, 0, top);
    for (int c = 0; c < Components; ++c)
        for (int band = 0; band < Bands; ++band)
            scan({c}, 1 + 63 * band / Bands, 63 * (band + 1) / Bands, 0, top);
    for (int bit = top; bit > 0; --bit) {
        scan(all, 0, 0, bit, bit - 1);
        for (int c = 0; c < Components; ++c)
            for (int band = 0; band < Bands; ++band)
                scan({c}, 1 + 63 * band / Bands, 63 * (band + 1) / Bands, bit, bit - 1);
    }
    return scans;
}

// The whole file decoded by libjpeg at 1/Denominator with its defaults (block smoothing as
// given), as 0xFFRRGGBB pixels; a null picture when libjpeg reports anything, warning or error.
inline QImage ReferenceJpegDecode(const QByteArray& File, int Denominator, bool BlockSmoothing = true)
{
    jpeg_decompress_struct info{};
    jpeg_fixtures::Failure failure;
    info.err = jpeg_std_error(&failure.Manager);
    failure.Manager.error_exit = jpeg_fixtures::Jump;
    failure.Manager.output_message = jpeg_fixtures::Quiet;
    failure.Manager.emit_message = [](j_common_ptr Info, int Level) {
        if (Level < 0)
            jpeg_fixtures::Jump(Info);
    };
    QImage* picture = new QImage;
    if (setjmp(failure.Jump) != 0) {
        jpeg_destroy_decompress(&info);
        delete picture;
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(File.constData()),
                 static_cast<unsigned long>(File.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    info.do_block_smoothing = BlockSmoothing ? TRUE : FALSE;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(Denominator);
    jpeg_start_decompress(&info);
    *picture = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_RGB32);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture->scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    QImage decoded = *picture;
    delete picture;
    return decoded;
}
