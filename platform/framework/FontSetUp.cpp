#include "framework/FontSetUp.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <thread>

namespace {

// Joins the reader at the latest when the program ends, also through exit().
struct FontReader
{
    std::mutex Lock;
    std::thread Thread;
    bool Started = false;

    ~FontReader() { Finish(); }

    void Finish()
    {
        const std::lock_guard guard(Lock);
        if (Thread.joinable())
            Thread.join();
    }
};

FontReader& TheFontReader()
{
    static FontReader reader;
    return reader;
}

} // namespace

void StartFontSetUp()
{
    FontReader& reader = TheFontReader();
    const std::lock_guard guard(reader.Lock);
    if (reader.Started)
        return;
    reader.Started = true;
    // FcInit loads the configuration that every later fontconfig call, Qt's included, shares.
    reader.Thread = std::thread([] { FcInit(); });
}

void FinishFontSetUp()
{
    TheFontReader().Finish();
}
