#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace measure {

// The memory that the decoded photographs of all jobs may hold together, in
// bytes. Jobs side by side take turns where their photographs would not fit
// together; a photograph that does not fit waits until others give theirs
// back, and one alone always proceeds (the loader refuses a photograph too
// large by itself, with its reason).
class PictureBudget {
public:
    explicit PictureBudget(std::uint64_t limit) : limit(limit) {}
    // Waits until `bytes` more fit beside what is held (or nothing is), then
    // holds them.
    void Take(std::uint64_t bytes);
    void Give(std::uint64_t bytes);
    std::uint64_t Limit() const { return limit; }

private:
    std::mutex lock;
    std::condition_variable freed;
    const std::uint64_t limit;
    std::uint64_t held = 0;
};

} // namespace measure
