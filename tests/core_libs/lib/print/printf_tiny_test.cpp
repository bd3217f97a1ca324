#include "printf_tiny.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "vexa_sim.h"

namespace {

using Entry = int (*)(char*, size_t, const char*, va_list);

// Formats through one of the firmware engine's entries into a buffer large enough for every case
// below, and checks that the returned length matches what was written.
std::string format_through(Entry entry, const char* fmt, va_list arguments) {
    char buffer[256];
    const int length = entry(buffer, sizeof buffer, fmt, arguments);
    std::string text(buffer);
    EXPECT_EQ(static_cast<size_t>(length), text.size()) << fmt;
    return text;
}

std::string format(const char* fmt, ...) {
    va_list arguments;
    va_start(arguments, fmt);
    std::string text = format_through(vsnprintf_, fmt, arguments);
    va_end(arguments);
    return text;
}

int format_into(char* buffer, size_t count, const char* fmt, ...) {
    va_list arguments;
    va_start(arguments, fmt);
    const int length = vsnprintf_(buffer, count, fmt, arguments);
    va_end(arguments);
    return length;
}

struct FormatCase {
    const char* call;
    std::string actual;
    std::string expected;
};

#define CASE(expected, ...)                         \
    FormatCase {                                    \
#__VA_ARGS__, format(__VA_ARGS__), expected \
    }

void check(const std::vector<FormatCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << "format" << c.call;
    }
}

TEST(PrintfTiny, IntegerConversionsFlagsWidthAndPrecision) {
    check({
        CASE("  -42", "%5d", -42),
        CASE("-42  |", "%-5d|", -42),
        CASE("-0042", "%05d", -42),
        CASE("00042", "%05d", 42),
        CASE("+7, 7", "%+d,% d", 7, 7),
        CASE("-7", "% d", -7),
        CASE("+7", "%+ d", 7),
        CASE("+0007", "%+05d", 7),
        CASE("005", "%.3d", 5),
        CASE("-005", "%.3d", -5),
        CASE("005   |", "%-6.3d|", 5),
        CASE("[]", "[%.0d]", 0),
        CASE("[]", "[%.d]", 0),
        CASE("[   ]", "[%3.0d]", 0),
        CASE("     005", "%08.3d", 5),
        CASE("-42", "%i", -42),
        CASE("-2147483648", "%d", INT_MIN),
        CASE("4294967295", "%u", UINT_MAX),
        CASE("7", "%+u", 7u),
        CASE("ff", "% x", 255u),
        CASE("0xff, 0x000000ff", "%#x, %#010x", 255u, 255u),
        CASE("0XFF", "%#X", 255u),
        CASE("0", "%#x", 0u),
        CASE("0xff", "%#04x", 255u),
        CASE("0xff", "%#03x", 255u),
        CASE("0x00ff", "%#.4x", 255u),
        CASE("    0xff", "%#8x", 255u),
        CASE("0xff    |", "%-#8x|", 255u),
        CASE("010, 101", "%#o, %b", 8u, 5u),
        CASE("00010", "%#05o", 8u),
        CASE("0b101", "%#b", 5u),
        CASE("0b00000101", "%#010b", 5u),
        CASE("deadbeef DEADBEEF", "%x %X", 0xDEADBEEFu, 0xDEADBEEFu),
        CASE("   42|42   ", "%*d|%*d", 5, 42, -5, 42),
        CASE("007", "%.*d", 3, 7),
        CASE("[]", "[%.*d]", -1, 0),
        CASE("2000A1C0", "%p", reinterpret_cast<void*>(0x2000A1C0u)),
        CASE("00000000", "%p", nullptr),
        CASE("    2000A1C0", "%12p", reinterpret_cast<void*>(0x2000A1C0u)),
        CASE("2000A1C0    |", "%-12p|", reinterpret_cast<void*>(0x2000A1C0u)),
    });
}

TEST(PrintfTiny, LengthModifiersReadTheirWidth) {
    check({
        CASE("-9223372036854775808", "%lld", LLONG_MIN),
        CASE("18446744073709551615", "%llu", ULLONG_MAX),
        CASE("-9223372036854775808", "%jd", INTMAX_MIN),
        CASE("ffffffffffffffff", "%llx", ULLONG_MAX),
        CASE("-1, 255, -1, 65535", "%hhd, %hhu, %hd, %hu", -1, -1, -1, -1),
        CASE("44", "%hhd", 300),
        CASE("-5", "%ld", -5L),
        CASE("4294967295", "%lu", 4294967295UL),
        // long, size_t and ptrdiff_t are 32 bits on the device; the host's wider values are cut alike.
        CASE("5", "%lu", 0x100000005UL),
        CASE("42 -3", "%zu %td", static_cast<size_t>(42), static_cast<ptrdiff_t>(-3)),
        CASE("1 2 3", "%d %lld %d", 1, 2LL, 3),
    });
}

TEST(PrintfTiny, NumbersAreCutAtThirtyTwoCharacters) {
    const std::string zeros31(31, '0');
    check({
        CASE(zeros31 + "5", "%.40d", 5),
        CASE(zeros31 + "5", "%040d", 5),
        CASE(std::string(8, ' ') + zeros31 + "5", "%40.35d", 5),
        CASE("1." + std::string(30, '0'), "%.40f", 1.0),
    });
}

TEST(PrintfTiny, FixedPoint) {
    check({
        CASE("2.67", "%.2f", 2.675),
        CASE("0.2, 0.8", "%.1f, %.1f", 0.25, 0.75),
        CASE("2, 4, 3", "%.0f, %.0f, %.0f", 2.5, 3.5, 2.7),
        CASE("0 2", "%.0f %.0f", 0.5, 1.5),
        CASE("1.000000e+10", "%f", 1e10),
        CASE("1000000000.000000", "%f", 1e9),
        CASE("0.500000000000", "%.12f", 0.5),
        CASE("3.141590", "%f", 3.14159),
        CASE("3.141590", "%F", 3.14159),
        CASE("-1.500000", "%f", -1.5),
        CASE("1.000", "%.3f", 0.9995),
        CASE("   3.142", "%8.3f", 3.14159),
        CASE("3.142   |", "%-8.3f|", 3.14159),
        CASE("-003.142", "%08.3f", -3.14159),
        CASE("+2.0  2.0", "%+.1f % .1f", 2.0, 2.0),
        CASE("3", "%#.0f", 3.0),
        CASE("nan, +inf", "%f, %+f", NAN, INFINITY),
        CASE("inf -inf", "%f %f", INFINITY, -INFINITY),
        CASE("  inf|nan  |", "%5f|%-5f|", INFINITY, NAN),
    });
}

TEST(PrintfTiny, ExponentForm) {
    check({
        CASE("0.000000e+00", "%e", 0.0),
        CASE("1.234568E+04", "%E", 12345.678),
        CASE("-1.234568e+04", "%e", -12345.678),
        CASE("1.000000e-100", "%e", 1e-100),
        CASE("1.000000e+02, 1.000000e+01", "%e, %e", 100.0, 9.9999999),
        CASE("1.000000e+300", "%e", 1e300),
        CASE("4.940656e-324", "%e", 5e-324),
        CASE("1.797693e+308", "%e", 1.7976931348623157e308),
        CASE("   1.235e+04", "%12.3e", 12345.678),
        CASE("1.235e+04   |", "%-12.3e|", 12345.678),
        CASE("-001.235e+04", "%012.3e", -12345.678),
        CASE("2e+00", "%.0e", 2.5),
        CASE("nan", "%e", NAN),
    });
}

TEST(PrintfTiny, AdaptiveForm) {
    check({
        CASE("0.500000, 3, 1234567, 1.000000e-05", "%g, %g, %g, %g", 0.5, 3.0, 1234567.0, 0.00001),
        CASE("0", "%.3g", 0.0),
        CASE("1.000000E-05", "%G", 0.00001),
        CASE("1.000000e+30", "%g", 1e30),
        CASE("10000000000", "%g", 1e10),
        CASE("-2.50000", "%g", -2.5),
        CASE("3.14", "%.3g", 3.14159),
        CASE("0.000123400", "%g", 0.0001234),
        CASE("1.23e-05", "%.3g", 0.0000123),
        CASE("         3|-000000003", "%10g|%010g", 3.0, -3.0),
        CASE("inf", "%g", INFINITY),
    });
}

TEST(PrintfTiny, CharactersStringsAndLiterals) {
    const char unterminated[3] = {'a', 'b', 'c'};
    check({
        CASE("A|  A|A  |", "%c|%3c|%-3c|", 'A', 'A', 'A'),
        CASE("hello|hel|  hello|hello  |he", "%s|%.3s|%7s|%-7s|%.*s", "hello", "hello", "hello", "hello", 2,
             "hello"),
        CASE("abc", "%.3s", unterminated),
        CASE("", "%s", ""),
        CASE("y, %", "%y, %%"),
        CASE("n", "%n"),
        CASE("100", "100%"),
        CASE("100", "100%-5"),
        CASE("plain text", "plain text"),
    });
}

TEST(PrintfTiny, SnprintfCutsAndTerminates) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(format_into(buffer, 4, "%s", "hello"), 5);
    EXPECT_STREQ(buffer, "hel");
    EXPECT_EQ(buffer[4], 'x');

    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(format_into(buffer, 0, "%d", 12345), 5);
    EXPECT_EQ(buffer[0], 'x');

    EXPECT_EQ(format_into(buffer, 1, "%d", 12345), 5);
    EXPECT_EQ(buffer[0], '\0');

    EXPECT_EQ(format_into(nullptr, 100, "%d-%s", 12345, "abc"), 9);

    EXPECT_EQ(format_into(buffer, sizeof buffer, "%d", 1234567), 7);
    EXPECT_STREQ(buffer, "1234567");
}

TEST(PrintfTiny, EngineHandsEveryCharacterAndTheTerminatorToTheOutput) {
    struct Seen {
        std::string text;
        std::vector<size_t> indexes;
    };
    static Seen seen;
    seen = {};
    const PrintfOutput collect = [](char c, void*, size_t index, size_t) {
        seen.text.push_back(c);
        seen.indexes.push_back(index);
    };
    auto run = [&](size_t capacity, const char* fmt, ...) {
        va_list arguments;
        va_start(arguments, fmt);
        const int length = _vsnprintf(collect, nullptr, capacity, fmt, arguments);
        va_end(arguments);
        return length;
    };

    EXPECT_EQ(run(100, "a%db", 7), 3);
    EXPECT_EQ(seen.text, std::string("a7b\0", 4));
    EXPECT_EQ(seen.indexes, (std::vector<size_t>{0, 1, 2, 3}));

    seen = {};
    EXPECT_EQ(run(2, "abc"), 3);
    EXPECT_EQ(seen.indexes, (std::vector<size_t>{0, 1, 2, 1}));

    seen = {};
    EXPECT_EQ(run(0, "abc"), 3);
    EXPECT_EQ(seen.text, "abc");
}

}  // namespace

namespace {

// Where the engine's integer rules and the C standard agree, the host C library is an independent
// reference: every combination of flags, width and precision of d i u x X o is compared with it.
TEST(PrintfTiny, IntegerCombinationsAgreeWithTheHostLibrary) {
    const char* const flag_sets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "-+0#"};
    const char* const widths[] = {"", "1", "5", "12"};
    const char* const precisions[] = {"", ".", ".0", ".1", ".3", ".10"};
    const int values[] = {0, 1, -1, 7, -42, 255, 4096, INT_MAX, INT_MIN};
    int compared = 0;
    for (const char conversion : std::string("diuxXo")) {
        for (const char* flags : flag_sets) {
            for (const char* width : widths) {
                for (const char* precision : precisions) {
                    const std::string spec = std::string("%") + flags + width + precision + conversion;
                    for (const int value : values) {
                        const bool zero_precision =
                            precision[0] == '.' && (precision[1] == '\0' || precision[1] == '0');
                        if (conversion == 'o' && value == 0 && std::strchr(flags, '#') && zero_precision) {
                            continue;  // the engine writes no prefix for zero; C writes a lone 0 here
                        }
                        char expected[64];
                        std::snprintf(expected, sizeof expected, spec.c_str(), value);
                        EXPECT_EQ(format(spec.c_str(), value), expected) << spec << " of " << value;
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
}

// The entry without the floating-point conversions: each takes its double and writes its letter, the
// arguments after it keep their places, and everything else is the full entry's.
std::string format_integers(const char* fmt, ...) {
    va_list arguments;
    va_start(arguments, fmt);
    std::string text = format_through(vsnprintf_integers_, fmt, arguments);
    va_end(arguments);
    return text;
}

TEST(PrintfTiny, TheIntegerEntryWritesFloatConversionsAsTheirLetters) {
    const struct {
        std::string actual;
        std::string expected;
    } cases[] = {
        {format_integers("%d %f %d", 1, 2.5, 3), "1 f 3"},
        {format_integers("%+08.3e|%s", -1e10, "next"), "e|next"},
        {format_integers("%g%G%F%E", 1.0, 2.0, 3.0, 4.0), "gGFE"},
        {format_integers("%-6.2f%c", 0.5, 'x'), "fx"},
        {format_integers("%05d %#x %-4s| %p %%", 42, 255, "ab", reinterpret_cast<void*>(0x1234)),
         format("%05d %#x %-4s| %p %%", 42, 255, "ab", reinterpret_cast<void*>(0x1234))},
        {format_integers("%lld %hhu %zu", -9000000000LL, 300, size_t{7}),
         format("%lld %hhu %zu", -9000000000LL, 300, size_t{7})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace

namespace {

TEST(PrintfTinyDeathTest, NullStringCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FIRMWARE_CRASH(format("%s", static_cast<const char*>(nullptr)), "vexa_check failed");
}

}  // namespace
