// Loads the picture file named on the command line and draws it stretched over a white surface
// of 64 x 48, as the panel does, in a process that links the imaging calls alone; then prints
// the status of the draw, the last error, whether the surface stayed white, and every shared
// library the process maps, one a line. LoadedLibrariesTest reads what it prints.

#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"

#include <QImage>
#include <QString>

#include <fstream>
#include <iostream>
#include <set>
#include <string>

int main(int Count, char** Arguments)
{
    if (Count != 2)
        return 2;
    GpStatus status = GenericError;
    bool white = true;
    {
        const GdiplusSession session;
        const std::u16string path = QString::fromLocal8Bit(Arguments[1]).toStdU16String();
        GpImage* loaded = nullptr;
        status = GdipLoadImageFromFile(path.c_str(), &loaded);
        const GpImagePtr image(loaded);
        QImage surface(64, 48, QImage::Format_RGB32);
        surface.fill(Qt::white);
        if (status == Ok) {
            UINT width = 0, height = 0;
            GdipGetImageWidth(image.get(), &width);
            GdipGetImageHeight(image.get(), &height);
            DeviceContext context{&surface, nullptr};
            GpGraphics* created = nullptr;
            status = GdipCreateFromHDC(&context, &created);
            const GpGraphicsPtr graphics(created);
            if (status == Ok)
                status = GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, 64, 48, 0, 0,
                                                static_cast<INT>(width), static_cast<INT>(height), UnitPixel,
                                                nullptr, nullptr, nullptr);
        }
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x)
                white = white && surface.pixel(x, y) == 0xFFFFFFFFu;
    }
    std::cout << "status " << status << "\n"
              << "error " << GdiplusDiagnostics::LastError() << "\n"
              << "white " << white << "\n";
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> libraries;
    for (std::string line; std::getline(maps, line);)
        if (const std::size_t slash = line.find('/'); slash != std::string::npos)
            libraries.insert(line.substr(slash));
    for (const std::string& library : libraries)
        std::cout << "maps " << library << "\n";
    return 0;
}
