#pragma once
// A library's handle owned until its scope ends and then released by the library's own call:
// one template for the handles of every decoder, whatever path leaves the decode.

#include <memory>

template <auto Release>
struct ReleasedBy
{
    template <typename Handle>
    void operator()(Handle* Owned) const
    {
        Release(Owned);
    }
};

// A T* that Release gives back to its library.
template <typename T, auto Release>
using LibraryHandle = std::unique_ptr<T, ReleasedBy<Release>>;
