#include "intercom_host_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa_host {
namespace {

TEST(HostCli, TextIsSplitIntoDataMessagesOfAtMost63Bytes) {
    const std::string text(130, 'x');
    const auto payloads = cli_encode_data(text);
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(payloads[0][0], 0x80 | 63);
    EXPECT_EQ(payloads[1][0], 0x80 | 63);
    EXPECT_EQ(payloads[2][0], 0x80 | 4);
    EXPECT_EQ(payloads[2].size(), 5u);
    EXPECT_TRUE(cli_encode_data("").empty());
    EXPECT_EQ(cli_encode_data("help\r")[0], (std::vector<std::uint8_t>{0x85, 'h', 'e', 'l', 'p', '\r'}));
    EXPECT_EQ(cli_encode_control(CliMessageType::Spawn), std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(cli_encode_control(CliMessageType::Disconnect), std::vector<std::uint8_t>{0x40});
}

TEST(HostCli, DecodeRefusesWhatTheDeviceNeverSends) {
    struct Case {
        std::vector<std::uint8_t> payload;
        bool valid;
    };
    const Case cases[] = {
        {{0x82, 'h', 'i'}, true}, {{0x40}, true},  {{}, false},    {{0x83, 'h', 'i'}, false},
        {{0x41, 'x'}, false},     {{0xC0}, false}, {{0x80}, true},
    };
    for (const Case& c : cases) {
        CliMessage message;
        EXPECT_EQ(cli_decode(c.payload, message), c.valid)
            << "status " << (c.payload.empty() ? -1 : c.payload[0]);
    }
    CliMessage message;
    ASSERT_TRUE(cli_decode(std::vector<std::uint8_t>{0x82, 'h', 'i'}, message));
    EXPECT_EQ(message.type, CliMessageType::Data);
    EXPECT_EQ(message.text, "hi");
}

}  // namespace
}  // namespace vexa_host

#include "intercom_host_cli_tool.h"

namespace vexa_host {
namespace {

// Screens as the shell draws them after a command: the echoed line, the output, then the next prompt
// on a new line. Each is fed whole and one byte at a time: the output must not depend on how the link
// cut it.
TEST(HostCliExec, OutputIsWhatLiesBetweenTheEchoedLineAndThePrompt) {
    struct Case {
        const char* screen;
        bool keep_escapes;
        const char* output;
        bool done;
    };
    const Case cases[] = {
        {"echo hi\r\nhi\r\n\r\n917>: ", false, "hi\n", true},
        {"free\r\nA\r\nB\r\n\r\n917>: ", false, "A\nB\n", true},
        {"uptime\r\nUptime: 00d 00h 00m 01s\r\n917>: ", false, "Uptime: 00d 00h 00m 01s\n", true},
        {"echo a>: b\r\na>: b\r\n\r\n917>: ", false, "a>: b\n", true},
        {"free_blocks\r\n\r\n917>: ", false, "", true},
        {"top\r\n\x1b[2J\x1b[0;32mThreads: 9\x1b[0m\r\n", false, "Threads: 9\n", false},
        {"top\r\n\x1b[0;32mThreads\x1b[0m\r\n", true, "\x1b[0;32mThreads\x1b[0m\n", false},
        {"exit\r\n", false, "", false},
        // A nested shell's prompt ends a line's output once it is the last text yet.
        {"nvm_test\r\nWelcome\r\n\r\nnvm_test>: ", false, "Welcome\n", true},
        {"help\r\nnot a prompt>: \r\n", false, "not a prompt>: \n", false},
        {"nothing yet", false, "", false},
    };
    for (const Case& c : cases) {
        for (const bool bytewise : {false, true}) {
            CliExecOutput output("917>: ", c.keep_escapes);
            const std::string screen = c.screen;
            std::string printed;
            if (bytewise) {
                for (char byte : screen) printed += output.feed(std::string_view(&byte, 1));
            } else {
                printed = output.feed(screen);
            }
            EXPECT_EQ(output.done(), c.done) << c.screen;
            if (!output.done()) printed += output.finish();
            EXPECT_EQ(printed, c.output) << c.screen << (bytewise ? " (byte by byte)" : "");
        }
    }
}

// Output reaches the user as it arrives, before any prompt: a command that runs until Ctrl+C shows
// every line it has finished (a last line that could still be a nested shell's prompt waits for more).
TEST(HostCliExec, OutputIsHandedOnBeforeThePrompt) {
    CliExecOutput output("917>: ", false);
    EXPECT_EQ(output.feed("top\r\nThreads: 9\r\nHeap"), "Threads: 9");
    EXPECT_EQ(output.feed(": total\r"), "\nHeap: total");
    EXPECT_EQ(output.feed("\n917>"), "");
    EXPECT_EQ(output.feed(": "), "\n");
    EXPECT_TRUE(output.done());
    EXPECT_EQ(output.feed("more"), "");
}

// A nested shell's notification moves its prompt down: the redrawn prompt, escapes and all, is the
// prompt the line waits for, and the notification is output.
TEST(HostCliExec, ANestedPromptRedrawnAfterANotificationEndsTheLine) {
    CliExecOutput output("917>: ", false);
    EXPECT_EQ(
        output.feed("rx\r\nstarted\r\n\r\nble_per>: \x1b[96m[ble_per]\x1b[0m Rx Stats\x1b[0m\x1b[0K\r\n"),
        "started\n\nble_per>: [ble_per] Rx Stats");
    EXPECT_FALSE(output.done());
    EXPECT_EQ(output.feed("\x1b[1Gble_per>: \x1b[0K"), "\n");
    EXPECT_TRUE(output.done());
}

TEST(HostCliExec, FailedWhenTheCommandReportsANonZeroRet) {
    struct Case {
        const char* screen;
        const char* failure;  // "" when the command did not fail
    };
    const Case cases[] = {
        {"crypto list\r\nusage: crypto list <partition>\r\nRET: 1\r\n\r\n917>: ", "RET: 1"},
        {"crypto gen 0 0 5 0\r\n\x1b[32mKey write SUCCESS\x1b[0m\r\nRET: 0\r\n\r\n917>: ", ""},
        {"x\r\nRET: -3\r\n917>: ", "RET: -3"},
        {"echo RET: 1\r\nsaid RET: 1\r\n\r\n917>: ", ""},
        {"x\r\nRET: 2 and more\r\n917>: ", ""},
        {"x\r\nRET: 1", "RET: 1"},
    };
    for (const Case& c : cases) {
        for (const bool bytewise : {false, true}) {
            CliExecOutput output("917>: ", false);
            const std::string screen = c.screen;
            if (bytewise) {
                for (char byte : screen) output.feed(std::string_view(&byte, 1));
            } else {
                output.feed(screen);
            }
            if (!output.done()) output.finish();
            EXPECT_EQ(output.failure(), c.failure) << c.screen;
            EXPECT_EQ(output.failed(), *c.failure != '\0') << c.screen;
        }
    }
}

TEST(HostCliExec, RefusedWhenTheShellCannotFindOrStartTheCommand) {
    struct Case {
        const char* screen;
        bool refused;
    };
    const Case cases[] = {
        {"nope\r\n\x1b[31mcould not find command `nope`, try `help`\x1b[0m\r\n917>: ", true},
        {"top\r\n\x1b[31mcommand `top` can only be run once, try closing other instances of the CLI "
         "shell\x1b[0m\r\n917>: ",
         true},
        {"echo could not find command `x`\r\nx could not find command `x`\r\n\r\n917>: ", false},
        {"echo hi\r\nhi\r\n\r\n917>: ", false},
    };
    for (const Case& c : cases) {
        CliExecOutput output("917>: ", true);
        output.feed(c.screen);
        EXPECT_TRUE(output.done()) << c.screen;
        EXPECT_EQ(output.refused(), c.refused) << c.screen;
    }
}

}  // namespace
}  // namespace vexa_host
