#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intercom_host_cli.h"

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
        {{0x82, 'h', 'i'}, true},  {{0x40}, true},         {{}, false},
        {{0x83, 'h', 'i'}, false}, {{0x41, 'x'}, false},   {{0xC0}, false},
        {{0x80}, true},
    };
    for (const Case& c : cases) {
        CliMessage message;
        EXPECT_EQ(cli_decode(c.payload, message), c.valid) << "status " << (c.payload.empty() ? -1 : c.payload[0]);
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

// Screens as the shell draws them: the echoed line, the output, then the next prompt on a new line.
TEST(HostCliExec, OutputIsWhatLiesBetweenTheEchoedLineAndThePrompt) {
    EXPECT_EQ(cli_tool_command_output("echo hi\r\nhi\r\n\r\n917>: "), "hi\n");
    EXPECT_EQ(cli_tool_command_output("free\r\nA\r\nB\r\n\r\n917>: "), "A\nB\n");
    EXPECT_EQ(cli_tool_command_output("uptime\r\nUptime: 00d 00h 00m 01s\r\n917>: "), "Uptime: 00d 00h 00m 01s\n");
    EXPECT_EQ(cli_tool_command_output("nothing yet"), "");
}

}  // namespace
}  // namespace vexa_host
