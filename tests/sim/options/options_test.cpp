// The host programs' option tables: what a command line sets or the mistake it is refused with, and the
// help's layout that both programs' --help texts rest on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa_options.h"

namespace {

using vexa_options::HelpEntry;
using vexa_options::Option;

// A table of each kind of row, and what the parse took, in order.
struct Fixture {
    // These record what each take did, so a case can compare the order and effect of the parse.
    std::string state;
    bool quiet = false;
    bool help = false;
    std::vector<std::string> taken;

    // The rows cover a value option, a flag, a take that can refuse its value, a row with no take,
    // and a last row. The flag's take appends its value, which is empty for a flag, so it records
    // plain "--quiet".
    std::vector<Option> rows() {
        return {
            Option{"--state", "DIR", "",
                   [this](const std::string& value) {
                       state = value;
                       taken.push_back("--state " + value);
                       return std::string();
                   }},
            Option{"--quiet", "", "",
                   [this](const std::string& value) {
                       quiet = true;
                       taken.push_back("--quiet" + value);
                       return std::string();
                   }},
            Option{"--level", "N", "",
                   [this](const std::string& value) {
                       // A non-empty return is the mistake the parse stops with, and nothing is
                       // recorded for the rejected value.
                       if (value != "1" && value != "2") return "--level is 1 or 2, not " + value;
                       taken.push_back("--level " + value);
                       return std::string();
                   }},
            Option{"--version", "", "", {}},
            Option{"--help", "", "", vexa_options::set(help), vexa_options::kLast},
        };
    }

    // words is taken by value so the char pointers into its strings stay valid for the whole
    // parse.
    std::string parse(std::vector<std::string> words) {
        std::vector<char*> args;
        for (std::string& word : words) args.push_back(word.data());
        return vexa_options::parse(rows(), args);
    }
};

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> taken;
};

TEST(Options, ParseTakesEachOptionInOrderAndStopsAtTheFirstMistake) {
    const std::vector<ParseCase> cases = {
        {"nothing", {}, "", {}},
        {"a flag and a value", {"--quiet", "--state", "s"}, "", {"--quiet", "--state s"}},
        {"a value that looks like an option is a value", {"--state", "--quiet"}, "", {"--state --quiet"}},
        {"the same option twice, both in turn",
         {"--state", "a", "--state", "b"},
         "",
         {"--state a", "--state b"}},
        {"unknown", {"--quiet", "--bogus", "--state", "s"}, "unknown option --bogus", {"--quiet"}},
        {"a word where an option stands", {"s"}, "unknown option s", {}},
        {"a value missing at the end", {"--quiet", "--state"}, "--state needs a value", {"--quiet"}},
        {"the take's own mistake", {"--level", "3", "--quiet"}, "--level is 1 or 2, not 3", {}},
        {"a row the program answers before the parse", {"--version"}, "unknown option --version", {}},
        {"a last row ends the parse", {"--quiet", "--help", "--bogus", "--state"}, "", {"--quiet"}},
        {"a mistake before a last row wins", {"--bogus", "--help"}, "unknown option --bogus", {}},
    };
    // A new Fixture for each case keeps one case's takes out of the next.
    for (const ParseCase& c : cases) {
        Fixture fixture;
        EXPECT_EQ(fixture.parse(c.args), c.error) << c.name;
        EXPECT_EQ(fixture.taken, c.taken) << c.name;
    }
    // --help is the last row, so --state s after it is never taken and state stays empty while
    // help becomes true.
    Fixture fixture;
    EXPECT_EQ(fixture.parse({"--quiet", "--help", "--state", "s"}), "");
    EXPECT_TRUE(fixture.help);
    EXPECT_EQ(fixture.state, "") << "nothing after --help is taken";
}

// given matches whole words only and looks at values too, so "x" is found but the prefix "--hel"
// is not, and an empty list finds nothing.
TEST(Options, GivenFindsAnOptionWhereverItStands) {
    std::string words[] = {"--state", "--help", "x"};
    char* args[] = {words[0].data(), words[1].data(), words[2].data()};
    EXPECT_TRUE(vexa_options::given(args, "--help"));
    EXPECT_TRUE(vexa_options::given(args, "x"));
    EXPECT_FALSE(vexa_options::given(args, "--hel"));
    EXPECT_FALSE(vexa_options::given({}, "--help"));
}

struct HelpCase {
    const char* name;
    HelpEntry entry;
    std::string text;
};

TEST(Options, HelpEntriesStartTheirTextAtOneColumn) {
    // Text starts at column 23: a 2-space indent, a label of up to 19 characters, then at least
    // two spaces. "--time real|virtual" is 19 characters and fits exactly. "--time real|virtual1"
    // is 20, so its text moves to the next line. "startup MODE LONGER" is also 19, but with a
    // 4-space indent it leaves no room either.
    const std::string column(23, ' ');
    const std::vector<HelpCase> cases = {
        {"a short label", {"--state DIR", "the folder"}, "  --state DIR          the folder\n"},
        {"the widest label that keeps two spaces",
         {"--time real|virtual", "t"},
         "  --time real|virtual  t\n"},
        {"one wider stands alone",
         {"--time real|virtual1", "t"},
         "  --time real|virtual1\n" + column + "t\n"},
        {"further lines",
         {"--air FILE", "one\ntwo\nthree"},
         "  --air FILE           one\n" + column + "two\n" + column + "three\n"},
        {"a deeper indent", {"on, off", "switch", 4}, "    on, off            switch\n"},
        {"a deeper indent counts in the width",
         {"startup MODE LONGER", "t", 4},
         "    startup MODE LONGER\n" + column + "t\n"},
    };
    for (const HelpCase& c : cases) EXPECT_EQ(vexa_options::help_entry(c.entry), c.text) << c.name;

    // help builds each label as the name, a space and the value name, or the name alone when there
    // is no value, then lays each row out as help_entry does.
    const Option rows[] = {{"--state", "DIR", "the folder", {}}, {"--help", "", "this text", {}}};
    EXPECT_EQ(vexa_options::help(rows),
              "  --state DIR          the folder\n"
              "  --help               this text\n");
}

TEST(Options, OneOfListsNamesAsASentenceDoes) {
    // No names give an empty string, and only the last two names are joined with "or".
    EXPECT_EQ(vexa_options::one_of({}), "");
    EXPECT_EQ(vexa_options::one_of({"a"}), "a");
    EXPECT_EQ(vexa_options::one_of({"a", "b"}), "a or b");
    EXPECT_EQ(vexa_options::one_of({"a", "b", "c"}), "a, b or c");
}

}  // namespace
