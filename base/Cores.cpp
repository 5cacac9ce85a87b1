/*
 * Asks the scheduler for the process's affinity mask and falls back to the standard library's
 * count.
 */
#include "Cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace base {

int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        if (const int n = CPU_COUNT(&set); n > 0)
            return n;
    // hardware_concurrency() may return 0 when unknown.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace base
