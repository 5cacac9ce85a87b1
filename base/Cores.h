#pragma once

namespace base {

// The cores this process may run on: those of its CPU affinity (taskset, a
// container's cpuset), which can be fewer than the machine has; at least 1.
// std::thread::hardware_concurrency() counts the machine's, and jobs beyond
// the usable cores only take turns on them.
int UsableCores();

} // namespace base
