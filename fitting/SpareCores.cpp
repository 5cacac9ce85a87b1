#include "SpareCores.h"

#include <algorithm>
#include <atomic>

namespace fitting {

namespace {

// Lent cores not borrowed now; below zero while cores reclaimed are still
// in a pass.
std::atomic<int> freeCores{0};

} // namespace

void LendCores(int n) { freeCores.fetch_add(std::max(0, n)); }

void ReclaimCores(int n) { freeCores.fetch_sub(std::max(0, n)); }

int BorrowCores(int most)
{
    int have = freeCores.load();
    int take = 0;
    do {
        take = std::clamp(have, 0, std::max(0, most));
        if (take == 0)
            return 0;
    } while (!freeCores.compare_exchange_weak(have, have - take));
    return take;
}

void ReturnCores(int n) { freeCores.fetch_add(std::max(0, n)); }

} // namespace fitting
