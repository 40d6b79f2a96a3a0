#pragma once
// A library's handle owned until its scope ends and then released by the library's own call, as
// the library was loaded (gdiplus/decoding/LoadedLibrary.h): one type for the handles of every
// decoder, whatever path leaves the decode.

#include <memory>

// A T* that Release, a call of its library (or a function object that makes one), gives back.
template <typename T, typename Release = void (*)(T*)>
using LibraryHandle = std::unique_ptr<T, Release>;
