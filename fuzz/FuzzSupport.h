#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

// The offscreen platform, small limits that keep every input inside
// libFuzzer's memory budget, and an application object for fonts.
void Initialize(int* argc, char*** argv);

// Writes the input to this process's scratch file and returns its path:
// the picture loaders and the title page read files, as in the program.
QString WriteInput(const std::uint8_t* data, std::size_t size);

} // namespace fuzzsupport
