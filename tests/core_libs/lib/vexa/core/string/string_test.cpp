#include "core/string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/memmgr.h"
#include "core_test_support.h"
#include "vexa_sim.h"

namespace {

struct Owned {
    VexaString* s;
    explicit Owned(const char* text = "") : s(vexa_string_alloc_set_str(text)) {}
    ~Owned() { vexa_string_free(s); }
    std::string text() const { return vexa_string_get_cstr(s); }
    // Whether the text lives inside the object rather than in a heap block.
    bool is_inline() const {
        return reinterpret_cast<uintptr_t>(vexa_string_get_cstr(s)) - reinterpret_cast<uintptr_t>(s) < 8;
    }
};

TEST(VexaString, SixCharactersStayInlineAndTheSeventhMovesToTheHeap) {
    Owned str("abcdef");
    EXPECT_TRUE(str.is_inline());
    EXPECT_EQ(vexa_string_size(str.s), 6u);
    vexa_string_push_back(str.s, 'g');
    EXPECT_FALSE(str.is_inline());
    EXPECT_EQ(str.text(), "abcdefg");
    EXPECT_EQ(vexa_string_size(str.s), 7u);

    vexa_string_reset(str.s);
    EXPECT_TRUE(str.is_inline());
    EXPECT_TRUE(vexa_string_empty(str.s));
    EXPECT_EQ(str.text(), "");
}

// The same on the firmware heap, as the device sees it: the object is one block, a seventh character
// adds the text's block, and reset and free give everything back.
TEST(VexaString, SixCharactersNeedNoHeapBlockOnTheFirmwareHeap) {
    core_test::boot();
    size_t before = 0, inline_six = 0, seven = 0, after_reset = 0, after_free = 0;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        before = memmgr_get_free_heap();
        VexaString* s = vexa_string_alloc_set_str("abcdef");
        inline_six = memmgr_get_free_heap();
        vexa_string_push_back(s, 'g');
        seven = memmgr_get_free_heap();
        vexa_string_reset(s);
        after_reset = memmgr_get_free_heap();
        vexa_string_free(s);
        after_free = memmgr_get_free_heap();
    }));
    EXPECT_GT(before, inline_six);
    EXPECT_LE(before - inline_six, 32u);
    EXPECT_GT(inline_six, seven);
    EXPECT_EQ(after_reset, inline_six);
    EXPECT_EQ(after_free, before);
}

TEST(VexaString, GrowsThroughManyAppendsAndKeepsEveryByte) {
    Owned str;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        vexa_string_push_back(str.s, c);
        expected.push_back(c);
    }
    EXPECT_EQ(str.text(), expected);
    EXPECT_EQ(vexa_string_size(str.s), expected.size());
    EXPECT_EQ(vexa_string_get_char(str.s, 1999), expected[1999]);
}

TEST(VexaString, PushBackIgnoresNul) {
    Owned str("ab");
    vexa_string_push_back(str.s, '\0');
    EXPECT_EQ(vexa_string_size(str.s), 2u);
    EXPECT_EQ(str.text(), "ab");
}

TEST(VexaString, CuttingOperations) {
    struct Case {
        const char* start;
        std::function<void(VexaString*)> op;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"abcdefg", [](VexaString* s) { vexa_string_left(s, 3); }, "abc"},
        {"abcdefg", [](VexaString* s) { vexa_string_left(s, 7); }, "abcdefg"},
        {"abcdefg", [](VexaString* s) { vexa_string_left(s, 100); }, "abcdefg"},
        {"abcdefg", [](VexaString* s) { vexa_string_left(s, 0); }, ""},
        {"abcdefg", [](VexaString* s) { vexa_string_right(s, 3); }, "defg"},
        {"abcdefg", [](VexaString* s) { vexa_string_right(s, 7); }, ""},
        {"abcdefg", [](VexaString* s) { vexa_string_right(s, 100); }, ""},
        {"abcdefg", [](VexaString* s) { vexa_string_mid(s, 2, 3); }, "cde"},
        {"abcdefg", [](VexaString* s) { vexa_string_mid(s, 5, 10); }, "fg"},
        {"  ab\t", [](VexaString* s) { vexa_string_trim(s, " \n\r\t"); }, "ab"},
        {" \r\n ", [](VexaString* s) { vexa_string_trim(s, " \n\r\t"); }, ""},
        {"a b", [](VexaString* s) { vexa_string_trim(s, " "); }, "a b"},
        {"xxabxx", [](VexaString* s) { vexa_string_trim(s, ""); }, "xxabxx"},
        {"abcdefghij", [](VexaString* s) { vexa_string_replace_at(s, 2, 3, "XY"); }, "abXYfghij"},
        {"abc", [](VexaString* s) { vexa_string_replace_at(s, 1, 0, "123456789"); }, "a123456789bc"},
        {"abcdef", [](VexaString* s) { vexa_string_replace_at(s, 1, 2, ""); }, "adef"},
        {"abc", [](VexaString* s) { vexa_string_replace_at(s, 3, 0, "de"); }, "abcde"},
        {"abcdef", [](VexaString* s) { vexa_string_replace_at(s, 4, 100, "Z"); }, "abcdZ"},
        {"abcdefgh", [](VexaString* s) { vexa_string_replace_at(s, 0, 1, vexa_string_get_cstr(s) + 4); },
         "efghbcdefgh"},
    };
    for (const auto& c : cases) {
        Owned str(c.start);
        c.op(str.s);
        EXPECT_EQ(str.text(), c.expected) << "from \"" << c.start << "\"";
        EXPECT_EQ(vexa_string_size(str.s), std::string(c.expected).size());
    }
}

TEST(VexaString, SetAndAppendAlsoFromItself) {
    Owned str("0123456789");
    Owned other;
    vexa_string_set_n(other.s, str.s, 2, 3);
    EXPECT_EQ(other.text(), "234");
    vexa_string_set_n(other.s, str.s, 8, 100);
    EXPECT_EQ(other.text(), "89");
    vexa_string_set_n(other.s, str.s, 10, 1);
    EXPECT_EQ(other.text(), "");

    vexa_string_set_n(str.s, str.s, 3, 4);
    EXPECT_EQ(str.text(), "3456");
    vexa_string_cat(str.s, str.s);
    EXPECT_EQ(str.text(), "34563456");
    vexa_string_cat_str(str.s, vexa_string_get_cstr(str.s) + 4);
    EXPECT_EQ(str.text(), "345634563456");
    vexa_string_set_str(str.s, vexa_string_get_cstr(str.s) + 6);
    EXPECT_EQ(str.text(), "563456");
    vexa_string_set(other.s, str.s);
    EXPECT_EQ(other.text(), "563456");

    VexaString* fresh = vexa_string_alloc_set(str.s);
    EXPECT_STREQ(vexa_string_get_cstr(fresh), "563456");
    vexa_string_free(fresh);
}

TEST(VexaString, MoveHandsTheTextOver) {
    Owned target("old text on the heap");
    VexaString* source = vexa_string_alloc_set_str("the moving text, also on the heap");
    vexa_string_move(target.s, source);
    EXPECT_EQ(target.text(), "the moving text, also on the heap");

    source = vexa_string_alloc_set_str("tiny");
    vexa_string_move(target.s, source);
    EXPECT_EQ(target.text(), "tiny");
    EXPECT_TRUE(target.is_inline());
}

TEST(VexaString, FormattingReplacesOrAppendsAndReturnsTheFormattedLength) {
    Owned str("prefix:");
    EXPECT_EQ(vexa_string_cat_printf(str.s, "%d-%s", 42, "x"), 4);
    EXPECT_EQ(str.text(), "prefix:42-x");
    EXPECT_EQ(vexa_string_printf(str.s, "%05.1f", 2.25), 5);
    EXPECT_EQ(str.text(), "002.2");

    // Longer than any stack scratch, and reading the string being written.
    const std::string long_part(150, 'q');
    EXPECT_EQ(vexa_string_printf(str.s, "%s", long_part.c_str()), 150);
    EXPECT_EQ(vexa_string_printf(str.s, "[%s|%s]", vexa_string_get_cstr(str.s), vexa_string_get_cstr(str.s)),
              303);
    EXPECT_EQ(str.text(), "[" + long_part + "|" + long_part + "]");
    EXPECT_EQ(vexa_string_cat_printf(str.s, "%s", vexa_string_get_cstr(str.s)), 303);
    EXPECT_EQ(vexa_string_size(str.s), 606u);

    // The firmware formatter, whatever thread calls: %b is its own (so the host compiler's format check,
    // which does not know it, is not given the literal).
    const char* binary = "%b";
    EXPECT_EQ(vexa_string_printf(str.s, binary, 5u), 3);
    EXPECT_EQ(str.text(), "101");
}

TEST(VexaString, ComparisonSearchAndHash) {
    Owned abc("abc");
    Owned abd("abd");
    Owned abc2("abc");
    Owned hello("hello world, hello");
    EXPECT_LT(vexa_string_cmp(abc.s, abd.s), 0);
    EXPECT_GT(vexa_string_cmp(abd.s, abc.s), 0);
    EXPECT_EQ(vexa_string_cmp(abc.s, abc2.s), 0);
    EXPECT_LT(vexa_string_cmp_str(abc.s, "abcd"), 0);
    EXPECT_EQ(vexa_string_cmp_str(abc.s, "abc"), 0);
    EXPECT_TRUE(vexa_string_equal(abc.s, abc2.s));
    EXPECT_FALSE(vexa_string_equal(abc.s, abd.s));
    EXPECT_EQ(vexa_string_hash(abc.s), vexa_string_hash(abc2.s));
    EXPECT_NE(vexa_string_hash(abc.s), vexa_string_hash(abd.s));
    EXPECT_TRUE(vexa_string_start_with(hello.s, "hello"));
    EXPECT_TRUE(vexa_string_start_with(hello.s, ""));
    EXPECT_FALSE(vexa_string_start_with(abc.s, "abcd"));

    EXPECT_EQ(vexa_string_search_char(hello.s, 'o', 0), 4u);
    EXPECT_EQ(vexa_string_search_char(hello.s, 'o', 5), 7u);
    EXPECT_EQ(vexa_string_search_char(hello.s, 'z', 0), 0xFFFFFFFFu);
    EXPECT_EQ(vexa_string_search_char(hello.s, 'o', vexa_string_size(hello.s)), VEXA_STRING_FAILURE);
    EXPECT_EQ(vexa_string_search_str(hello.s, "hello", 1), 13u);
    EXPECT_EQ(vexa_string_search_str(hello.s, "world", 0), 6u);
    EXPECT_EQ(vexa_string_search_str(hello.s, "worlds", 0), VEXA_STRING_FAILURE);
    EXPECT_EQ(vexa_string_get_char(hello.s, 6), 'w');
}

}  // namespace

namespace {

TEST(VexaStringDeathTest, MisuseCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FIRMWARE_CRASH(vexa_string_get_char(Owned("abc").s, 3), "vexa_assert failed");
    EXPECT_FIRMWARE_CRASH(vexa_string_search_char(Owned("abc").s, 'a', 4), "vexa_assert failed");
    EXPECT_FIRMWARE_CRASH(vexa_string_search_str(Owned("abc").s, "a", 4), "vexa_assert failed");
    EXPECT_FIRMWARE_CRASH(vexa_string_size(nullptr), "vexa_assert failed");
    EXPECT_FIRMWARE_CRASH(vexa_string_cat_str(Owned("abc").s, nullptr), "vexa_assert failed");
}

}  // namespace
