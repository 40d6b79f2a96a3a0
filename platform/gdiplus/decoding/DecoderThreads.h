#pragma once
// How many threads a library may decode one picture on: one per so many pixels of work, no more
// than the cores the machine has and the process may run on (a process held to one core by its
// affinity decodes on one thread). A small picture stays on the calling thread, as starting
// threads would cost more than they save.

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>

// The cores the calling thread may run on.
inline int UsableCores()
{
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = std::clamp(CPU_COUNT(&allowed), 1, cores);
    return cores;
}

// The threads for Pixels of work, a thread for each PixelsEach of it at least; 1 or more.
inline int DecoderThreads(std::int64_t Pixels, std::int64_t PixelsEach)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(Pixels / std::max<std::int64_t>(PixelsEach, 1), 1, UsableCores()));
}
