#include "Zahlen.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace zahlen {

namespace {

// Decimal digits of |value| with `decimals` digits after the point, rounded
// half away from zero. The decision is taken on an expansion with 25 further
// digits, far beyond the 64-bit mantissa's ~19 significant digits, so only
// values within about 1e-25 of a halfway point could land on the wrong side.
std::string FixedMagnitude(long double magnitude, int decimals)
{
    const int extra = 25;
    const int precision = decimals + extra;
    // The longest finite long double has 4933 digits before the point.
    std::vector<char> buf(static_cast<std::size_t>(4940 + precision));
    const int n = std::snprintf(buf.data(), buf.size(), "%.*Lf", precision, magnitude);
    std::string s(buf.data(), static_cast<std::size_t>(n));

    const std::size_t point = s.find('.');
    std::string intPart = s.substr(0, point);
    std::string frac = s.substr(point + 1);
    const bool roundUp = frac[static_cast<std::size_t>(decimals)] >= '5';
    std::string digits = intPart + frac.substr(0, static_cast<std::size_t>(decimals));
    if (roundUp) {
        std::size_t i = digits.size();
        while (i > 0) {
            --i;
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
            if (i == 0)
                digits.insert(digits.begin(), '1');
        }
    }
    const std::size_t intLen = digits.size() - static_cast<std::size_t>(decimals);
    return digits.substr(0, intLen) + "." + digits.substr(intLen);
}

std::size_t SkipBlanks(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    return i;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string PadLeft(std::string_view text, std::size_t n)
{
    std::string out;
    if (text.size() < n)
        out.assign(n - text.size(), ' ');
    out.append(text);
    return out;
}

std::string FormatNumber(long double value, long double spec)
{
    const long double wPart = std::trunc(spec);
    const long long w = static_cast<long long>(wPart);
    // nearbyint uses the current rounding mode, which is to-nearest-even.
    const long long d = static_cast<long long>(std::nearbyint((spec - wPart) * 10.0L));

    if (d <= 0) {
        const long long n = static_cast<long long>(std::nearbyint(value));
        const std::string s = std::to_string(n);
        return w > 0 ? PadLeft(s, static_cast<std::size_t>(w)) : s;
    }

    std::string s = FixedMagnitude(std::fabs(value), static_cast<int>(d));
    if (std::signbit(value))
        s.insert(s.begin(), '-');
    const long long field = w + d + 2;
    return field > 0 ? PadLeft(s, static_cast<std::size_t>(field)) : s;
}

std::optional<std::int32_t> ParseInteger(std::string_view text)
{
    std::size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulate the magnitude in 64 bits; stop as soon as it leaves the
    // 32-bit range so that arbitrarily long digit strings cannot overflow.
    std::int64_t magnitude = 0;
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return std::nullopt;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<long double> ParseReal(std::string_view text)
{
    std::size_t i = SkipBlanks(text);
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissaDigits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++mantissaDigits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;

    // The syntax is checked above, so strtold only converts. It follows the
    // C locale's LC_NUMERIC, which a QApplication may change: swap the point
    // for the locale's own separator first.
    std::string copy(text.substr(start));
    const char* localePoint = std::localeconv()->decimal_point;
    if (localePoint && localePoint[0] != '.' && localePoint[0] != '\0') {
        for (char& c : copy)
            if (c == '.')
                c = localePoint[0];
    }
    errno = 0;
    char* end = nullptr;
    const long double v = std::strtold(copy.c_str(), &end);
    if (std::isinf(v) || std::isnan(v))
        return std::nullopt;
    return v;
}

} // namespace zahlen
