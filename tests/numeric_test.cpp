/*
 * Checks the exact results of the number helpers: the angle of a vector, formatting by a packed
 * width code, and strict parsing of integers and reals. Apart from the equal-magnitude test, each
 * test walks a table of inputs and expected results. Real values are compared without a tolerance,
 * so an expected angle has to round exactly as the helper's own arithmetic does. The checks are
 * non-fatal and print the row's input, so one run reports every failing row.
 */
#include "Mathe.h"
#include "Zahlen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr long double pi = std::numbers::pi_v<long double>;

struct AngleCase {
    long double y, x, expected;
};

TEST(VectorAngle, QuadrantsAxesAndZero)
{
    // y comes before x, as in `std::atan2`, but the negative-zero row differs from it: (-0.0, -2)
    // must give pi where `std::atan2` gives -pi.
    const AngleCase cases[] = {
        {0, 0, 0},
        {-0.0L, -0.0L, 0},
        {0, -2, pi},
        {-0.0L, -2, pi}, // a negative zero is not negative
        {3, 0, pi / 2},
        {-3, 0, -pi / 2},
        {1, 1, pi / 4},
        {-1, -1, -3 * pi / 4},
        {2, -2, 3 * pi / 4},
        {0, 5, 0},
        {1, 2, std::atan(0.5L)},
        {2, 1, pi / 2 - std::atan(0.5L)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mathe::VectorAngle(c.y, c.x), c.expected) << "y=" << double(c.y) << " x=" << double(c.x);
}

TEST(VectorAngle, EqualMagnitudesTakeTheFirstBranchExactly)
{
    // pi/2 - atan(1) is exactly what the first branch yields.
    EXPECT_EQ(mathe::VectorAngle(7, 7), pi / 2 - std::atan(1.0L));
    EXPECT_EQ(mathe::VectorAngle(7, -7), pi - (pi / 2 - std::atan(1.0L)));
}

struct FormatCase {
    long double value, spec;
    const char* expected;
};

TEST(FormatNumber, IntegerAndFixedPointForms)
{
    // The whole part of `spec` is a width, its first decimal the number of decimals. With decimals
    // the minimum width is their sum plus 2 for sign and point: 3.3 gives 8 characters, "
    // -12.346". Ties differ by form: the integer form rounds to even (2.5 to 2, 3.5 to 4), the
    // fixed form away from zero (0.125 to 0.13).
    const FormatCase cases[] = {
        {7, 4.0L, "   7"},
        {12345, 3.0L, "12345"},
        {-5, 3.0L, " -5"},
        {2.5L, 3.0L, "  2"},
        {3.5L, 3.0L, "  4"},
        {-2.5L, 3.0L, " -2"},
        {7, 3.04L, "  7"}, // first decimal 0: integer form
        {3.14159265L, 1.6L, " 3.141593"},
        {-12.3456L, 3.3L, " -12.346"},
        {60.3L, 2.1L, " 60.3"},
        {0.5L, 1.3L, " 0.500"},
        {-0.0004L, 1.3L, "-0.000"},
        {0.125L, 1.2L, " 0.13"},
        {-0.125L, 1.2L, "-0.13"},
        {0.375L, 1.2L, " 0.38"},
        {9.9996L, 1.3L, "10.000"}, // carry into a new digit, never cut
        {102.0130718954L, 2.1L, "102.0"},
        {229.30443L, 3.3L, " 229.304"},
        {12345.678L, 0.1L, "12345.7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zahlen::FormatNumber(c.value, c.spec), c.expected) << double(c.value) << " " << double(c.spec);
}

TEST(ParseInteger, StrictDecimalIn32Bits)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"42", true, 42},          {" 42", true, 42},   {"   -7", true, -7},   {"+8", true, 8},
        {"-2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},  {"-2147483649", false, 0}, {"99999999999999999999", false, 0},
        {"42 ", false, 0},         {"4 2", false, 0},   {"", false, 0},       {" ", false, 0},
        {"+", false, 0},           {"-", false, 0},     {"0x10", false, 0},   {"1e3", false, 0},
        {"4.0", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = zahlen::ParseInteger(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
        // A failed EXPECT above doesn't stop the loop, so this guard keeps an empty optional from
        // being dereferenced.
        if (v && c.ok) {
            EXPECT_EQ(*v, c.value) << c.text;
        }
    }
}

TEST(ParseReal, StrictDecimalWithExponent)
{
    struct Case {
        const char* text;
        bool ok;
        long double value;
    } cases[] = {
        {"16.85", true, 16.85L}, {"5.", true, 5},       {".5", true, 0.5L},  {"1e3", true, 1000},
        {"-2.5E-3", true, -0.0025L}, {"  +3", true, 3}, {"0", true, 0},
        {"", false, 0},          {"+", false, 0},       {".", false, 0},     {"1,5", false, 0},
        {"1.234.5", false, 0},   {"1 ", false, 0},      {"1e", false, 0},    {"e3", false, 0},
        {"inf", false, 0},       {"nan", false, 0},     {"1e99999", false, 0}, {"0x1p3", false, 0},
    };
    // Every accepted text must be consumed to its end: "1 " and "1e" fail although both begin with
    // a valid number.
    for (const auto& c : cases) {
        const auto v = zahlen::ParseReal(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
        if (v && c.ok) {
            EXPECT_EQ(*v, c.value) << c.text;
        }
    }
}

} // namespace
