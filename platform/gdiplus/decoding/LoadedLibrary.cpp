#include "gdiplus/decoding/LoadedLibrary.h"

#include <dlfcn.h>

LoadedLibrary::LoadedLibrary(const char* Soname) : FSoname(Soname)
{
    // Local: the library's symbols serve its own calls, and never stand in for another's.
    FHandle = ::dlopen(Soname, RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* reason = ::dlerror();
        FFailure = QStringLiteral("%1 cannot be loaded: %2")
                       .arg(QLatin1String(Soname), reason ? QString::fromLocal8Bit(reason) : QStringLiteral("unknown"));
    }
}

void* LoadedLibrary::Symbol(const char* Name)
{
    if (!FHandle)
        return nullptr;
    void* symbol = ::dlsym(FHandle, Name);
    if (!symbol && FFailure.isEmpty())
        FFailure = QStringLiteral("%1 lacks %2").arg(QLatin1String(FSoname), QLatin1String(Name));
    return symbol;
}
