// The line editor, history and completions, driven through a shell on a pipe: each case is the keys a
// terminal sends and the exact bytes the shell draws in answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_shell_completions.h"
#include "cli_test_session.h"

namespace {

using cli_test::Session;
using cli_test::visible;

void noop_command(PipeSide*, VexaString*, void*) {}

// Lines run by the test command "run", which prints nothing.
class ShellLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli_test::boot_once();
        cli_test::run([&] {
            registry_ = cli_registry_alloc();
            cli_registry_add_command(registry_, "hello", CliCommandFlagUseShellThread, noop_command, nullptr);
        });
    }
    void TearDown() override {
        cli_test::run([&] { cli_registry_free(registry_); });
    }

    // A fresh shell with its greeting and first prompt already read.
    std::unique_ptr<Session> open() {
        auto session = std::make_unique<Session>(registry_);
        EXPECT_EQ(visible(session->screen()), visible("MOTD\r\n917>: "));
        return session;
    }

    CliRegistry* registry_ = nullptr;
};

struct EditCase {
    const char* name;
    std::string keys;
    std::string screen;
};

// The prompt "917>: " is 6 columns wide, so text index i is screen column 7 + i.
const EditCase kEditCases[] = {
    {"typing echoes", "abc", "abc"},
    {"insert inside the line", "abc\x1b[D\x1b[DX", "abc\x1b[1D\x1b[1D\x1b[4hX\x1b[4l"},
    {"backspace at the start rings the bell", "\x08", "\x07"},
    {"DEL at the start rings the bell", "\x7f", "\x07"},
    {"backspace at the end", "ab\x7f", "ab\x1b[1D\x1b[0K"},
    {"DEL inside the line redraws the rest", "abc\x1b[D\x7f", "abc\x1b[1D\x1b[1Dc\x1b[0K\x1b[1D"},
    {"home and end", "ab\x1b[H\x1b[F", "ab\x1b[7G\x1b[9G"},
    {"left at the start and right at the end print nothing", "\x1b[Da\x1b[C", "a"},
    {"ctrl left from inside the first word goes to the start", "abc\x1b[D\x1b[1;5D", "abc\x1b[1D\x1b[7G"},
    {"ctrl right jumps one run at a time", "ab cd\x1b[H\x1b[1;5C\x1b[1;5C", "ab cd\x1b[7G\x1b[9G\x1b[10G"},
    {"ctrl w inside the first word deletes what is before the cursor", "abc\x1b[D\x17",
     "abc\x1b[1D\x1b[7Gc\x1b[0K\x1b[7G"},
    {"ctrl w deletes the last word, then the blanks before it", "ab  cd\x17\x17",
     "ab  cd\x1b[11G\x1b[0K\x1b[11G\x1b[9G\x1b[0K\x1b[9G"},
    {"ctrl l clears the screen", "ab\x0c", "ab\x1b[2J\x1b[3J\x1b[1;1H917>: ab\x1b[9G"},
    {"ctrl c drops the line", "ab\x03", "ab^C\r\n917>: "},
    {"editing keys with parameters type nothing", "ab\x1b[3~\x1b[5~\x1b[6~", "ab"},
    {"alt keys type nothing", "\x1bx", ""},
    {"a line of blanks stores nothing", "   \r", "   \r\n917>: "},
    {"unknown command", "nope\r",
     "nope\r\n\x1b[31mcould not find command `nope`, try `help`\x1b[0m\r\n917>: "},
};

TEST_F(ShellLineTest, EditingKeysDrawTheLine) {
    for (const EditCase& c : kEditCases) {
        SCOPED_TRACE(c.name);
        auto session = open();
        EXPECT_EQ(visible(session->type(c.keys)), visible(c.screen));
    }
}

TEST_F(ShellLineTest, LineIsCappedAtItsMaximumLength) {
    auto session = open();
    // In chunks, so the echo never fills the pipe while nobody reads it.
    std::string echoed;
    for (size_t sent = 0; sent < CLI_SHELL_LINE_MAX_LENGTH; sent += 512) {
        echoed += session->type(std::string(512, 'a'));
    }
    EXPECT_EQ(echoed, std::string(CLI_SHELL_LINE_MAX_LENGTH, 'a'));
    EXPECT_EQ(visible(session->type("b")), visible("\x07"));
    EXPECT_EQ(visible(session->type("\x7f")), visible("\x1b[1D\x1b[0K"));
}

// Recalls history entries with Up and returns the texts shown, stopping after count presses.
std::vector<std::string> recall(Session& session, size_t count) {
    std::vector<std::string> shown;
    for (size_t i = 0; i < count; i++) {
        std::string screen = session.type("\x1b[A");
        const std::string prefix = "\x1b[1G917>: ";
        const std::string suffix = "\x1b[0K";
        if (screen.empty()) {
            shown.push_back("(unchanged)");
        } else if (screen.rfind(prefix, 0) == 0 && screen.size() >= prefix.size() + suffix.size()) {
            shown.push_back(screen.substr(prefix.size(), screen.size() - prefix.size() - suffix.size()));
        } else {
            shown.push_back("?" + visible(screen));
        }
    }
    return shown;
}

TEST_F(ShellLineTest, HistoryKeepsTheNineNewestCommands) {
    auto session = open();
    for (int i = 0; i < 11; i++) {
        session->type("hello " + std::to_string(i) + "\r");
    }
    const std::vector<std::string> expected = {"hello 10", "hello 9", "hello 8", "hello 7", "hello 6",
                                               "hello 5",  "hello 4", "hello 3", "hello 2", "(unchanged)"};
    EXPECT_EQ(recall(*session, 10), expected);
    EXPECT_EQ(visible(session->type("\x1b[B")), visible("\x1b[1G917>: hello 3\x1b[0K"));
}

TEST_F(ShellLineTest, HistoryHoldsEachCommandOnceNewestFirst) {
    auto session = open();
    session->type("hello a\r");
    session->type("hello b\r");
    session->type("  hello a \r");  // trimmed, equal to the first: moves to the newest place
    EXPECT_EQ(recall(*session, 3), (std::vector<std::string>{"hello a", "hello b", "(unchanged)"}));

    // Running an entry recalled with Up moves it to the newest place.
    session->type("\r");
    EXPECT_EQ(recall(*session, 3), (std::vector<std::string>{"hello b", "hello a", "(unchanged)"}));
}

// Non-ASCII bytes type nothing and move nothing, even those equal to the cursor keys' values: typing
// "\xc3\x83" (a capital A with tilde) does not recall the previous command.
TEST_F(ShellLineTest, NonAsciiBytesAreDroppedAndNeverActAsKeys) {
    auto session = open();
    session->type("hello a\r");
    EXPECT_EQ(visible(session->type("\xc3\x83")), "");
    EXPECT_EQ(visible(session->type("\x80\x81\x82\x83\x84\x85\x86\xe9\xff")), "");
    EXPECT_EQ(visible(session->type("hello x\xc3\xa9y")), "hello xy");
    session->type("\r");
    EXPECT_EQ(recall(*session, 2), (std::vector<std::string>{"hello xy", "hello a"}));
}

TEST_F(ShellLineTest, EditingARecalledEntryLeavesTheEntryAsItWas) {
    auto session = open();
    session->type("hello a\r");
    EXPECT_EQ(recall(*session, 1), (std::vector<std::string>{"hello a"}));
    EXPECT_EQ(visible(session->type("x")), visible("x"));
    session->type("\r");
    EXPECT_EQ(recall(*session, 3), (std::vector<std::string>{"hello ax", "hello a", "(unchanged)"}));
    // Down from the newest entry shows the line being edited again: empty after Enter.
    session->type("\x1b[B\x1b[B");
    EXPECT_EQ(visible(session->type("\x1b[B")), "");
}

TEST_F(ShellLineTest, CtrlDEndsTheShellEvenWithTextOnTheLine) {
    auto session = open();
    EXPECT_EQ(visible(session->type("abc\x04")), visible("abc^D"));
    EXPECT_TRUE(session->ended());
}

// --- completions

TEST_F(ShellLineTest, TabShowsSeveralMatchesInAGridAndEnterInsertsTheSelected) {
    auto session = open();
    // "hello" of the caller's registry comes before the built-in "help".
    EXPECT_EQ(visible(session->type("he\t")),
              visible("he\n\r\x1b[7mhello                         \x1b[0mhelp                          "
                      "\x1b[0J\x1b[1A\x1b[9G"));
    EXPECT_EQ(visible(session->type("\t")),
              visible("\n\r\x1b[1Ghello                         \x1b[31G\x1b[7mhelp                          "
                      "\x1b[0m\x1b[1A\x1b[9G"));
    EXPECT_EQ(visible(session->type("\r")), visible("\x1b[7Ghelp\x1b[0K\x1b[11G\x1b[11G\x1b[0J\x1b[11G"));
    EXPECT_EQ(visible(session->type("!")), "!");
}

TEST_F(ShellLineTest, TabInsertsASingleMatchAtOnce) {
    auto session = open();
    EXPECT_EQ(visible(session->type("ex\t")), visible("ex\x1b[7Gexit\x1b[0K\x1b[11G"));
    // A line that starts with blanks completes the word after them.
    auto other = open();
    EXPECT_EQ(visible(other->type("  e\t")), visible("  e\x1b[7G  exit\x1b[0K\x1b[13G"));
}

TEST_F(ShellLineTest, CompletionPutsTheCursorBackBeforeTextThatFollows) {
    auto session = open();
    session->type("ex zz\x1b[D\x1b[D\x1b[D");
    EXPECT_EQ(visible(session->type("\t")), visible("\x1b[7Gexit zz\x1b[0K\x1b[11G"));
    // The next key lands where the terminal cursor is: after "exit".
    EXPECT_EQ(visible(session->type("!")), visible("\x1b[4h!\x1b[4l"));
}

TEST_F(ShellLineTest, NoMatchShowsAMessageThatTheNextKeyRemoves) {
    auto session = open();
    EXPECT_EQ(visible(session->type("xyz\t")),
              visible("xyz\n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[10G"));
    EXPECT_EQ(visible(session->type("a")), visible("\x1b[10G\x1b[0J\x1b[10Ga"));
    // Arguments are never completed.
    auto other = open();
    EXPECT_EQ(visible(other->type("help \t")),
              visible("help \n\r\x1b[31mno completions\x1b[0m\x1b[0J\x1b[1A\x1b[12G"));
}

TEST_F(ShellLineTest, EscClosesTheGridOnlyAfterTenMillisecondsOfSilence) {
    auto session = open();
    session->type("he\t");
    session->send("\x1b");
    vexa_sim::run_for(5);
    EXPECT_EQ(session->screen(), "");
    vexa_sim::run_for(10);
    EXPECT_EQ(visible(session->screen()), visible("\x1b[9G\x1b[0J\x1b[9G"));

    // An ESC followed within 10 ms by [ and a letter is a cursor key: Left moves the selection.
    session->type("\t");
    session->send("\x1b");
    vexa_sim::run_for(5);
    EXPECT_EQ(visible(session->type("[D")),
              visible("\n\r\x1b[1Ghello                         \x1b[31G\x1b[7mhelp                          "
                      "\x1b[0m\x1b[1A\x1b[9G"));
}

TEST_F(ShellLineTest, TabCompletesARecalledEntryWithoutChangingIt) {
    auto session = open();
    session->type("ex\r");
    EXPECT_EQ(recall(*session, 1), (std::vector<std::string>{"ex"}));
    EXPECT_EQ(visible(session->type("\t")), visible("\x1b[7Gexit\x1b[0K\x1b[11G"));
    // The completed text is the line being edited; the stored entry still reads "ex".
    EXPECT_EQ(recall(*session, 1), (std::vector<std::string>{"ex"}));
    EXPECT_EQ(visible(session->type("\x1b[B")), visible("\x1b[1G917>: exit\x1b[0K"));
}

struct GridMove {
    size_t count;
    size_t from;
    CliShellCompletionsAction action;
    size_t to;
};

TEST(ShellCompletionGrid, ArrowsMoveThroughColumnsAndWrap) {
    // Seven names fill the grid by rows: column 0 holds 0 3 6, column 1 holds 1 4, column 2 holds 2 5.
    const GridMove moves[] = {
        {7, 6, CliShellCompletionsActionDown, 1}, {7, 0, CliShellCompletionsActionUp, 5},
        {7, 0, CliShellCompletionsActionLeft, 6}, {7, 6, CliShellCompletionsActionRight, 0},
        {7, 3, CliShellCompletionsActionUp, 0},   {7, 4, CliShellCompletionsActionDown, 2},
        {7, 5, CliShellCompletionsActionDown, 0}, {7, 1, CliShellCompletionsActionUp, 6},
        {2, 0, CliShellCompletionsActionUp, 1},   {2, 1, CliShellCompletionsActionDown, 0},
        {1, 0, CliShellCompletionsActionDown, 0}, {1, 0, CliShellCompletionsActionUp, 0},
        {6, 2, CliShellCompletionsActionUp, 4},   {6, 5, CliShellCompletionsActionDown, 0},
    };
    for (const GridMove& m : moves) {
        EXPECT_EQ(cli_shell_completions_grid_move(m.count, m.from, m.action), m.to)
            << m.count << " names, from " << m.from << ", action " << int(m.action);
    }
}

}  // namespace
