/*
 * Blocks a job until its bytes fit under the limit or nothing is held; giving back wakes all
 * waiters to recheck.
 */
#include "PictureBudget.h"

namespace measure {

void PictureBudget::Take(std::uint64_t bytes)
{
    std::unique_lock guard(lock);
    freed.wait(guard, [&] { return held == 0 || held + bytes <= limit; });
    held += bytes;
}

void PictureBudget::Give(std::uint64_t bytes)
{
    {
        std::lock_guard guard(lock);
        held -= bytes < held ? bytes : held;
    }
    freed.notify_all();
}

} // namespace measure
