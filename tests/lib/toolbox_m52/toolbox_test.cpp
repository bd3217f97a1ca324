#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "toolbox/color.h"
#include "toolbox/crc32.h"
#include "toolbox/hex.h"
#include "toolbox/property.h"
#include "toolbox/strint.h"
#include "vexa_sim.h"

namespace {

TEST(Toolbox, HsvToRgb) {
    struct Case {
        ColorHsv hsv;
        ColorRgb rgb;
    };
    const Case cases[] = {
        {{0, 255, 255, 0}, {255, 0, 0}},     {{43, 255, 255, 0}, {254, 255, 0}},
        {{86, 255, 255, 0}, {0, 255, 0}},    {{171, 255, 255, 0}, {0, 3, 255}},
        {{255, 255, 255, 0}, {255, 0, 15}},  {{200, 128, 200, 0}, {165, 99, 200}},
        {{77, 0, 123, 9}, {123, 123, 123}},  {{128, 255, 0, 0}, {0, 0, 0}},
        {{129, 255, 255, 0}, {0, 254, 255}}, {{214, 255, 255, 0}, {252, 0, 255}},
    };
    for (const auto& c : cases) {
        const ColorRgb rgb = color_hsv_to_rgb(c.hsv);
        EXPECT_EQ((std::vector<int>{rgb.r, rgb.g, rgb.b}), (std::vector<int>{c.rgb.r, c.rgb.g, c.rgb.b}))
            << "hsv " << int(c.hsv.h) << "," << int(c.hsv.s) << "," << int(c.hsv.v);
    }
}

TEST(Toolbox, Crc32CheckValuesAndContinuation) {
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0xCBF43926u, nullptr, 0), 0xCBF43926u);
    const unsigned char all_ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(crc32_calc_buffer(0, all_ones, 4), 0xFFFFFFFFu);
}

TEST(Toolbox, HexCharacters) {
    const std::string digits = "0123456789ABCDEFabcdef";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i) {
        uint8_t nibble = 99;
        EXPECT_TRUE(hex_char_to_hex_nibble(digits[i], &nibble)) << digits[i];
        EXPECT_EQ(nibble, values[i]) << digits[i];
    }
    for (const char c : std::string("gG/:@`x \0", 9)) {
        uint8_t nibble = 99;
        EXPECT_FALSE(hex_char_to_hex_nibble(c, &nibble)) << int(c);
        EXPECT_EQ(nibble, 99);
    }
    uint8_t value = 7;
    EXPECT_TRUE(hex_char_to_uint8('a', 'F', &value));
    EXPECT_EQ(value, 0xAF);
    value = 7;
    EXPECT_FALSE(hex_char_to_uint8('a', 'g', &value));
    EXPECT_FALSE(hex_char_to_uint8('g', 'a', &value));
    EXPECT_EQ(value, 7);
}

TEST(Toolbox, HexStringToBytes) {
    struct Case {
        const char* text;
        size_t count;
        bool result;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"0aFF", 2, true, {0x0A, 0xFF}},
        {"0aZZ", 2, false, {0x0A}},
        {"0aF", 2, true, {0x0A}},
        {"0aFF", 1, true, {0x0A}},
        {"0aZZ", 1, true, {0x0A}},
        {"zz0a", 2, false, {}},
        {"", 4, false, {}},
        {"0aFF", 0, false, {}},
        {"deadBEEF00", 8, true, {0xDE, 0xAD, 0xBE, 0xEF, 0x00}},
    };
    for (const auto& c : cases) {
        VexaString* text = vexa_string_alloc_set_str(c.text);
        uint8_t bytes[8] = {};
        size_t written = 99;
        EXPECT_EQ(hex_string_to_bytes(text, bytes, c.count, &written), c.result) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + written), c.bytes) << c.text;
        EXPECT_EQ(hex_string_to_bytes(text, bytes, c.count, nullptr), c.result) << c.text;
        vexa_string_free(text);
    }
}

struct StrintCase {
    const char* function;
    uint8_t base;
    const char* text;
    StrintParseError error;
    long long value;
    size_t end;  // offset of the end pointer on success
};

// Parses with the named function and reports the value as a long long; end and out stay at their
// sentinels when the parse fails.
StrintParseError parse(const char* function, const char* text, uint8_t base, long long* value, char** end) {
    auto run = [&](auto sentinel, auto parser) {
        auto out = sentinel;
        const StrintParseError error = parser(text, end, &out, base);
        *value = out;
        return error;
    };
    const std::string name = function;
    if (name == "uint32") {
        return run(uint32_t{0xA5A5A5A5u}, strint_to_uint32);
    }
    if (name == "int32") {
        return run(int32_t{-0x5A5A5A5A}, strint_to_int32);
    }
    if (name == "uint16") {
        return run(uint16_t{0xA5A5}, strint_to_uint16);
    }
    if (name == "uint8") {
        return run(uint8_t{0xA5}, strint_to_uint8);
    }
    return run(int8_t{-0x5A}, strint_to_int8);
}

long long sentinel_of(const std::string& function) {
    if (function == "uint32") {
        return 0xA5A5A5A5u;
    }
    if (function == "int32") {
        return -0x5A5A5A5A;
    }
    if (function == "uint16") {
        return 0xA5A5;
    }
    return function == "uint8" ? 0xA5 : -0x5A;
}

TEST(Toolbox, StrintResultsAndErrors) {
    const StrintCase cases[] = {
        {"int32", 10, "  -42x", StrintParseNoError, -42, 5},
        {"int32", 10, "-2147483648", StrintParseNoError, -2147483648LL, 11},
        {"int32", 10, "2147483647", StrintParseNoError, 2147483647, 10},
        {"int32", 10, "2147483648", StrintParseOverflowError, 0, 0},
        {"int32", 10, "-2147483649", StrintParseOverflowError, 0, 0},
        {"int32", 10, "", StrintParseAbsentError, 0, 0},
        {"int32", 10, "   ", StrintParseAbsentError, 0, 0},
        {"int32", 10, "-", StrintParseAbsentError, 0, 0},
        {"int32", 10, "- 5", StrintParseAbsentError, 0, 0},
        {"int32", 10, "+-1", StrintParseSignError, 0, 0},
        {"int32", 10, "--1", StrintParseSignError, 0, 0},
        {"int32", 10, "\t\n\v\f\r +17", StrintParseNoError, 17, 9},
        {"uint8", 0, "0x1f", StrintParseNoError, 31, 4},
        {"uint8", 0, "0X1F", StrintParseNoError, 31, 4},
        {"uint8", 0, "0", StrintParseNoError, 0, 1},
        {"uint8", 0, "0x", StrintParseAbsentError, 0, 0},
        {"uint8", 0, "0b", StrintParseAbsentError, 0, 0},
        {"uint8", 0, "-1", StrintParseSignError, 0, 0},
        {"uint8", 0, "-0", StrintParseSignError, 0, 0},
        {"uint8", 0, "256", StrintParseOverflowError, 0, 0},
        {"uint8", 0, "255", StrintParseNoError, 255, 3},
        {"uint8", 0, "017", StrintParseNoError, 15, 3},
        {"uint8", 0, "0b101", StrintParseNoError, 5, 5},
        {"uint8", 0, "0B11z", StrintParseNoError, 3, 4},
        {"uint8", 0, "08", StrintParseNoError, 0, 1},
        {"uint8", 0, "42", StrintParseNoError, 42, 2},
        // A prefix counts only in base 0 or its own base, as with strtol.
        {"uint32", 10, "0x10", StrintParseNoError, 0, 1},
        {"uint32", 10, "0x1F", StrintParseNoError, 0, 1},
        {"uint32", 10, "0x", StrintParseNoError, 0, 1},
        {"uint32", 10, "010", StrintParseNoError, 10, 3},
        {"uint32", 10, "0b1", StrintParseNoError, 0, 1},
        {"uint32", 16, "0b1", StrintParseNoError, 0xB1, 3},
        {"uint32", 16, "0x1F", StrintParseNoError, 31, 4},
        {"uint32", 16, "0x", StrintParseAbsentError, 0, 0},
        {"uint32", 16, "ffffffff", StrintParseNoError, 0xFFFFFFFFLL, 8},
        {"uint32", 16, "100000000", StrintParseOverflowError, 0, 0},
        {"uint32", 2, "0b101", StrintParseNoError, 5, 5},
        {"uint32", 2, "0x1", StrintParseNoError, 0, 1},
        {"uint32", 8, "0x10", StrintParseNoError, 0, 1},
        {"uint32", 8, "0777", StrintParseNoError, 511, 4},
        {"uint32", 36, "zz", StrintParseNoError, 1295, 2},
        {"uint32", 10, "4294967295", StrintParseNoError, 4294967295LL, 10},
        {"uint32", 10, "4294967296", StrintParseOverflowError, 0, 0},
        {"uint32", 10, "99999999999999999999", StrintParseOverflowError, 0, 0},
        {"uint32", 10, "1a", StrintParseNoError, 1, 1},
        {"uint16", 10, "65535", StrintParseNoError, 65535, 5},
        {"uint16", 10, "65536", StrintParseOverflowError, 0, 0},
        {"int8", 10, "-128", StrintParseNoError, -128, 4},
        {"int8", 10, "-129", StrintParseOverflowError, 0, 0},
        {"int8", 10, "127", StrintParseNoError, 127, 3},
        {"int8", 10, "128", StrintParseOverflowError, 0, 0},
        {"int8", 0, "-0x80", StrintParseNoError, -128, 5},
    };
    for (const auto& c : cases) {
        char sentinel_end = 0;
        char* end = &sentinel_end;
        long long value = 0;
        const StrintParseError error = parse(c.function, c.text, c.base, &value, &end);
        const std::string where =
            std::string(c.function) + " base " + std::to_string(c.base) + " \"" + c.text + "\"";
        EXPECT_EQ(error, c.error) << where;
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << where;
            EXPECT_EQ(end, c.text + c.end) << where;
        } else {
            EXPECT_EQ(value, sentinel_of(c.function)) << where;
            EXPECT_EQ(end, &sentinel_end) << where;
        }
    }
}

TEST(Toolbox, StrintOutputsAreOptional) {
    EXPECT_EQ(strint_to_uint32("123", nullptr, nullptr, 10), StrintParseNoError);
    char* end = nullptr;
    EXPECT_EQ(strint_to_int32("-9 rest", &end, nullptr, 0), StrintParseNoError);
    EXPECT_STREQ(end, " rest");
}

struct Emitted {
    std::string key;
    std::string value;
    bool last;
    void* context;
};

void collect(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Emitted>*>(context)->push_back({key, value, last, context});
}

TEST(Toolbox, PropertyValueOut) {
    std::vector<Emitted> seen;
    PropertyValueContext ctx = {vexa_string_alloc(), vexa_string_alloc(), collect, '.', false, &seen};
    property_value_out(&ctx, nullptr, 2, "wifi", "mac", "aa:bb");
    property_value_out(&ctx, "%d dBm", 3, "wifi", "signal", "rssi", -57);
    ctx.sep = '_';
    ctx.last = true;
    property_value_out(&ctx, "%s", 1, "uptime", "12 s");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].key, "wifi.mac");
    EXPECT_EQ(seen[0].value, "aa:bb");
    EXPECT_FALSE(seen[0].last);
    EXPECT_EQ(seen[0].context, &seen);
    EXPECT_EQ(seen[1].key, "wifi.signal.rssi");
    EXPECT_EQ(seen[1].value, "-57 dBm");
    EXPECT_EQ(seen[2].key, "uptime");
    EXPECT_EQ(seen[2].value, "12 s");
    EXPECT_TRUE(seen[2].last);
    vexa_string_free(ctx.key);
    vexa_string_free(ctx.value);
}

}  // namespace

namespace {

TEST(ToolboxDeathTest, NullArgumentsCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FIRMWARE_CRASH(hex_char_to_hex_nibble('a', nullptr), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(hex_char_to_uint8('a', 'b', nullptr), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(uint8_t byte; hex_string_to_bytes(nullptr, &byte, 1, nullptr), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(hex_string_to_bytes(vexa_string_alloc_set_str("0a"), nullptr, 1, nullptr),
                          "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(property_value_out(nullptr, nullptr, 0, "v"), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(strint_to_uint32(nullptr, nullptr, nullptr, 0), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(strint_to_uint32("1", nullptr, nullptr, 37), "vexa_check failed");
    EXPECT_FIRMWARE_CRASH(crc32_calc_buffer(0, nullptr, 1), "vexa_check failed");
}

}  // namespace
