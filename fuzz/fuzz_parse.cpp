// The number parsers, and the formatting of what they accept.
#include "Zahlen.h"

#include <cmath>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The view has no terminating zero, so the parsers must stop at its length.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto i = zahlen::ParseInteger(text)) {
        // An accepted integer reads back to itself.
        const std::string s = zahlen::FormatNumber(static_cast<long double>(*i), 0.0L);
        if (zahlen::ParseInteger(s) != i)
            __builtin_trap();
    }
    if (const auto r = zahlen::ParseReal(text)) {
        if (!std::isfinite(*r))
            __builtin_trap();
        if (std::fabs(*r) < 1e15L) {
            const long double specs[] = {1.3L, 1.6L, 2.1L, 3.3L};
            for (long double spec : specs) {
                const std::string s = zahlen::FormatNumber(*r, spec);
                // Only the decimal point and that the text parses again are checked; rounding to
                // the spec's places may change the value.
                if (s.find('.') == std::string::npos || !zahlen::ParseReal(s))
                    __builtin_trap();
            }
            const std::string whole = zahlen::FormatNumber(*r, 3.0L);
            // 2e9 stays below 2147483647 even after rounding, so a 32-bit integer holds it; from
            // there to 1e15 a refusal passes.
            if (!zahlen::ParseInteger(whole) && std::fabs(*r) < 2e9L)
                __builtin_trap();
        }
    }
    return 0;
}
