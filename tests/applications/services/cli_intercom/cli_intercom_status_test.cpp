#include <gtest/gtest.h>

#include "cli_intercom.h"

namespace {

struct StatusCase {
    uint8_t status;
    CliIntercomMessageType type;
    size_t length;
};

// Spawn, Disconnect, Data of 1, 5 and 63 bytes, and the reserved type that the receiver refuses.
const StatusCase kCases[] = {
    {0x00, CliIntercomMessageTypeSpawn, 0}, {0x40, CliIntercomMessageTypeDisconnect, 0},
    {0x81, CliIntercomMessageTypeData, 1},  {0x85, CliIntercomMessageTypeData, 5},
    {0xBF, CliIntercomMessageTypeData, 63}, {0xC3, CliIntercomMessageTypeMAX, 3},
};

TEST(CliIntercomStatus, SplitsTypeAndLength) {
    for (const StatusCase& c : kCases) {
        CliIntercomMessageType type = 0xFF;
        size_t length = 99;
        cli_intercom_parse_status(c.status, &type, &length);
        EXPECT_EQ(type, c.type) << "status " << unsigned(c.status);
        EXPECT_EQ(length, c.length) << "status " << unsigned(c.status);
    }
}

TEST(CliIntercomStatus, BuildsWhatItSends) {
    EXPECT_EQ(cli_intercom_construct_status(CliIntercomMessageTypeDisconnect, 0), 0x40);
    EXPECT_EQ(cli_intercom_construct_status(CliIntercomMessageTypeData, 5), 0x85);
    EXPECT_EQ(cli_intercom_construct_status(CliIntercomMessageTypeData, 63), 0xBF);
}

}  // namespace
