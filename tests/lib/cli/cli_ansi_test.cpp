#include "cli_ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Decoded {
    CliModKey modifiers;
    CliKey key;
    bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& d, std::ostream* os) {
    *os << "{mod " << int(d.modifiers) << ", key " << int(d.key) << "}";
}

// Feeds every byte and collects the finished keys; a key must only finish at a sequence's last byte,
// which the cases check by listing exactly the keys they expect.
std::vector<Decoded> feed_all(CliAnsiParser* parser, const std::string& bytes) {
    std::vector<Decoded> keys;
    for (char c : bytes) {
        CliAnsiParserResult r = cli_ansi_parser_feed(parser, c);
        if (r.is_done) keys.push_back({r.result.modifiers, r.result.key});
    }
    return keys;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<Decoded> keys;
};

const CliKey kTilde = static_cast<CliKey>('~');

const Case kCases[] = {
    {"cursor keys",
     "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[F\x1b[H",
     {{CliModKeyNo, CliKeyUp},
      {CliModKeyNo, CliKeyDown},
      {CliModKeyNo, CliKeyRight},
      {CliModKeyNo, CliKeyLeft},
      {CliModKeyNo, CliKeyEnd},
      {CliModKeyNo, CliKeyHome}}},
    {"ctrl left", "\x1b[1;5D", {{CliModKeyCtrl, CliKeyLeft}}},
    {"ctrl right", "\x1b[1;5C", {{CliModKeyCtrl, CliKeyRight}}},
    {"alt left", "\x1b[1;3D", {{CliModKeyAlt, CliKeyLeft}}},
    {"meta up", "\x1b[1;9A", {{CliModKeyMeta, CliKeyUp}}},
    {"modifier 2 reads as alt", "\x1b[1;2A", {{CliModKeyAlt, CliKeyUp}}},
    {"escape escape", "\x1b\x1b", {{CliModKeyNo, CliKeyEsc}}},
    {"alt x", "\x1bx", {{CliModKeyAlt, static_cast<CliKey>('x')}}},
    {"unknown final letter", "\x1b[Z", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"one then a letter", "\x1b[1x", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"del and cr", "\x7f\r", {{CliModKeyNo, CliKeyDEL}, {CliModKeyNo, CliKeyCR}}},
    {"printable and controls",
     "a\x03\t",
     {{CliModKeyNo, static_cast<CliKey>('a')}, {CliModKeyNo, CliKeyETX}, {CliModKeyNo, CliKeyTab}}},
    // Bytes from 0x80 up name no key: the cursor keys' values come only from escape sequences.
    {"high bytes are dropped", "\xe9\x80\x83\x86\xff", {}},
    {"a two-byte character is dropped whole",
     "a\xc3\x83"
     "b",
     {{CliModKeyNo, static_cast<CliKey>('a')}, {CliModKeyNo, static_cast<CliKey>('b')}}},
    {"escape then a high byte is dropped", "\x1b\x83x", {{CliModKeyNo, static_cast<CliKey>('x')}}},
    // Editing keys with parameters are swallowed whole: nothing of them reaches the line as text.
    {"delete", "\x1b[3~", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"page up and down",
     "\x1b[5~\x1b[6~",
     {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, CliKeyUnrecognized}}},
    {"f5", "\x1b[15~", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"ctrl delete", "\x1b[3;5~", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"two-digit modifier", "\x1b[1;13A", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"intermediate byte", "\x1b[1 q", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"private parameters", "\x1b[?25h", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"semicolon then final", "\x1b[1;A", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"typing resumes after a swallowed key",
     "\x1b[3~ab",
     {{CliModKeyNo, CliKeyUnrecognized},
      {CliModKeyNo, static_cast<CliKey>('a')},
      {CliModKeyNo, static_cast<CliKey>('b')}}},
    // A control byte cannot continue a sequence: the sequence ends there.
    {"control byte aborts", "\x1b[1\r", {{CliModKeyNo, CliKeyUnrecognized}}},
    {"tilde alone is a character", "~", {{CliModKeyNo, kTilde}}},
};

class CliAnsiParserTest : public ::testing::Test {
protected:
    void SetUp() override { parser = cli_ansi_parser_alloc(); }
    void TearDown() override { cli_ansi_parser_free(parser); }
    CliAnsiParser* parser = nullptr;
};

TEST_F(CliAnsiParserTest, DecodesByteSequencesToKeyCombos) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed_all(parser, c.bytes), c.keys);
        // Every case leaves the parser ready for the next key.
        EXPECT_EQ(feed_all(parser, "z"), (std::vector<Decoded>{{CliModKeyNo, static_cast<CliKey>('z')}}));
    }
}

TEST_F(CliAnsiParserTest, SequenceFinishesOnlyAtItsLastByte) {
    const std::string seq = "\x1b[1;5D";
    for (size_t i = 0; i + 1 < seq.size(); i++) {
        EXPECT_FALSE(cli_ansi_parser_feed(parser, seq[i]).is_done) << "byte " << i;
    }
    CliAnsiParserResult r = cli_ansi_parser_feed(parser, seq.back());
    ASSERT_TRUE(r.is_done);
    EXPECT_EQ(r.result.modifiers, CliModKeyCtrl);
    EXPECT_EQ(r.result.key, CliKeyLeft);
}

TEST_F(CliAnsiParserTest, TimeoutTurnsLoneEscapeIntoEscKey) {
    EXPECT_FALSE(cli_ansi_parser_feed(parser, '\x1b').is_done);
    CliAnsiParserResult r = cli_ansi_parser_feed_timeout(parser);
    ASSERT_TRUE(r.is_done);
    EXPECT_EQ(r.result.modifiers, CliModKeyNo);
    EXPECT_EQ(r.result.key, CliKeyEsc);
    // Back to the initial state: a following [ is an ordinary character.
    EXPECT_EQ(feed_all(parser, "["), (std::vector<Decoded>{{CliModKeyNo, static_cast<CliKey>('[')}}));
}

TEST_F(CliAnsiParserTest, TimeoutDropsUnfinishedSequenceAndIsQuietOtherwise) {
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(parser).is_done);
    for (const std::string prefix : {"\x1b[", "\x1b[1", "\x1b[1;", "\x1b[1;5", "\x1b[3"}) {
        SCOPED_TRACE(prefix);
        EXPECT_TRUE(feed_all(parser, prefix).empty());
        EXPECT_FALSE(cli_ansi_parser_feed_timeout(parser).is_done);
        EXPECT_EQ(feed_all(parser, "A"), (std::vector<Decoded>{{CliModKeyNo, static_cast<CliKey>('A')}}));
    }
}

}  // namespace
