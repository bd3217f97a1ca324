// The argument helpers of command bodies.

#include "cli_args.h"

#include <gtest/gtest.h>

#include <string>

#include "cli_test_support.h"
#include "core/string.h"

namespace {

class ArgsTest : public ::testing::Test {
protected:
    void SetUp() override { cli_test::boot_once(); }
};

struct IntCase {
    const char* args;
    bool ok;
    int value;
    const char* rest;
};

TEST_F(ArgsTest, ReadIntTakesTheFirstWordAsADecimalNumber) {
    const IntCase cases[] = {
        {"42 abc", true, 42, "abc"}, {"-7", true, -7, ""},
        {"12x y", true, 12, "y"},    {"7   \t", true, 7, ""},
        {"0x1F z", true, 0, "z"},    {"-2147483648 a", true, -2147483647 - 1, "a"},
        {"x", false, 99, "x"},       {"", false, 99, ""},
        {" 5", false, 99, " 5"},     {"2147483648", false, 99, "2147483648"},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.args);
        bool ok = false;
        int value = 99;
        std::string rest;
        cli_test::run([&] {
            VexaString* args = vexa_string_alloc_set_str(c.args);
            ok = args_read_int_and_trim(args, &value);
            rest = cli_test::host_text(args);
            vexa_string_free(args);
        });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST_F(ArgsTest, ReadStringTakesTheFirstWordAndTrimsTheRest) {
    const struct {
        const char* args;
        bool ok;
        const char* word;
        const char* rest;
    } cases[] = {
        {"one  two  ", true, "one", "two"},
        {"single", true, "single", ""},
        {"", false, "", ""},
        {" lead", false, "", " lead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        bool ok = false;
        std::string word, rest;
        cli_test::run([&] {
            VexaString* args = vexa_string_alloc_set_str(c.args);
            VexaString* first = vexa_string_alloc();
            ok = args_read_string_and_trim(args, first);
            word = cli_test::host_text(first);
            rest = cli_test::host_text(args);
            vexa_string_free(first);
            vexa_string_free(args);
        });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST_F(ArgsTest, ReadHexBytesNeedsExactlyTwoDigitsPerByte) {
    const struct {
        const char* args;
        size_t count;
        bool ok;
    } cases[] = {
        {"0aFF rest", 2, true}, {"0aF rest", 2, false}, {"0aFF1", 2, false},
        {"0g11", 2, false},     {"", 0, true},          {"ab", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        bool ok = false;
        uint8_t bytes[2] = {0, 0};
        std::string rest;
        cli_test::run([&] {
            VexaString* args = vexa_string_alloc_set_str(c.args);
            ok = args_read_hex_bytes(args, bytes, c.count);
            rest = cli_test::host_text(args);
            vexa_string_free(args);
        });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(rest, c.args);  // the caller drops the word itself
        if (c.ok && c.count == 2) {
            EXPECT_EQ(bytes[0], 0x0A);
            EXPECT_EQ(bytes[1], 0xFF);
        }
    }
}

}  // namespace
