#pragma once
// A codec library mapped at the first picture that needs it rather than when the program starts:
// a JPEG never pays for the constructors and relocations of the HEIF, JPEG XL, TIFF, WebP and GIF
// libraries. Each decoder names its library by its soname and takes the calls it makes from it,
// typed by the library's own header. A library that cannot be loaded, or lacks a call, leaves
// its format's pictures undecodable with the reason, never a crash.
//
// A decoder holds its calls in a struct of LIBRARY_CALL members, built once for the process:
//
//     struct GifCalls
//     {
//         static constexpr const char* Soname = "libgif.so.7";
//         LoadedLibrary& Library;
//         LIBRARY_CALL(DGifOpen);
//     };
//     const GifCalls* calls = LoadedCalls<GifCalls>(Explanation);
//
// and calls calls->DGifOpen(...). The library stays mapped until the process ends.

#include <QString>

class LoadedLibrary
{
public:
    // Maps the library of that soname with every symbol it needs bound now, so that a missing
    // dependency shows here and not in the middle of a decode.
    explicit LoadedLibrary(const char* Soname);
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // The call of that name as Function, or null; the first call missing is noted, so that the
    // calls of a library are usable only when all of them are found.
    template <typename Function> Function Find(const char* Name)
    {
        return reinterpret_cast<Function>(Symbol(Name));
    }

    // Empty when the library is mapped and every call looked up was found; else why not
    // ("libheif.so.1 cannot be loaded: ...", "libheif.so.1 lacks heif_context_alloc").
    const QString& Failure() const { return FFailure; }

private:
    void* Symbol(const char* Name);

    const char* FSoname;
    void* FHandle = nullptr;
    QString FFailure;
};

// A member of a calls struct: the library's function of that name, typed by its header.
#define LIBRARY_CALL(Name) const decltype(&::Name) Name = Library.Find<decltype(&::Name)>(#Name)

// The calls of Calls::Soname, looked up once for the process by whichever thread asks first (the
// others wait for it, and then only read them); null, with the reason in Explanation, when they
// are not all there.
template <typename Calls> const Calls* LoadedCalls(QString& Explanation)
{
    struct Loaded
    {
        Loaded() : Library(Calls::Soname), Table{Library} {}
        LoadedLibrary Library;
        Calls Table;
    };
    static const Loaded loaded;
    if (!loaded.Library.Failure().isEmpty()) {
        Explanation = loaded.Library.Failure();
        return nullptr;
    }
    return &loaded.Table;
}
