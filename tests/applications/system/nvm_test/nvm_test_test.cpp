// nvm_test as the operator meets it: typed into the main shell, its nested shell over the NVM service on
// the nvm3 stand-in, with the network processor up as the Wi-Fi service leaves it.
#include "nvm_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/record.h"
#include "nvm.h"
#include "nvm3_sim.h"
#include "nvm_service_start.h"
#include "nwp_test_support.h"
#include "test_command_support.h"

namespace {

using cli_test::Session;
using cli_test::visible;
using command_test::contains;
using command_test::type;

// The NVM service as the boot starts it: the NWP up, record "wifi", then the start hook.
void start_nvm() {
    nwp_test::init();
    ASSERT_TRUE(nvm_test::start());
}

Nvm* nvm_instance() {
    Nvm* nvm = nullptr;
    cli_test::run([&] {
        nvm = static_cast<Nvm*>(vexa_record_open("nvm"));
        vexa_record_close("nvm");
    });
    return nvm;
}

class NvmTest : public ::testing::Test {
protected:
    void SetUp() override {
        command_test::boot();
        registry_ = command_test::registry_with("nvm_test", nvm_test_command, 2048);
    }

    // Starts the service and enters the nested shell.
    std::string enter(Session& session) {
        start_nvm();
        return type(session, "nvm_test");
    }

    CliRegistry* registry_ = nullptr;
};

TEST_F(NvmTest, SelfTestPassesAndLeavesOnlyTheCounterAtSeven) {
    Session session(registry_);
    const std::string banner = enter(session);
    EXPECT_TRUE(contains(banner, "| Welcome to nvm test shell! |\r\n")) << visible(banner);
    EXPECT_TRUE(contains(banner, "nvm_test>: ")) << visible(banner);

    const std::string out = type(session, "test");
    EXPECT_TRUE(contains(out,
                         "test\r\nWrite/read key 0x10000 OK\r\nDelete key 0x10000 OK\r\n"
                         "Counter 0x10002 OK\r\n\r\nnvm_test>: "))
        << visible(out);

    // Keys are decimal: 65536 is the data key, gone again.
    EXPECT_TRUE(contains(type(session, "read 65536"), "Failed to find key 0x10000\r\n"));
    // The counter holds no data: its read fails with the counter's length.
    EXPECT_TRUE(contains(type(session, "read 65538"), "Failed to read 4 bytes from key 0x10002\r\n"));
    uint32_t value = 0;
    Nvm* nvm = nvm_instance();
    cli_test::run([&] { EXPECT_TRUE(nvm_read_counter(nvm, 0x10002, &value)); });
    EXPECT_EQ(value, 7u);
}

TEST_F(NvmTest, ReadWriteAndDeleteAnswerEveryInput) {
    Session session(registry_);
    enter(session);
    const std::string usage = "Usage: write <key> <hex data>\r\n";
    struct Case {
        std::string line;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"write 5 " + std::string(200, 'a'), "Wrote 100 bytes to key 0x5\r\n"},
        {"write 5 " + std::string(202, 'a'), "Data too long: 101 > 100\r\n"},
        {"write 5 abc", usage},
        {"write 5 0g", usage},
        {"write 5", usage},
        {"write x 00", usage},
        {"write -1 00", "Failed to write 1 bytes to key 0xFFFFFFFF\r\n"},
        {"write 6 0A05 ignored", "Wrote 2 bytes to key 0x6\r\n"},
        {"read 6", "Read 2 bytes: 0A05\r\n"},
        {"write 8 cafe0001", "Wrote 4 bytes to key 0x8\r\n"},
        {"read 8", "Read 4 bytes: CAFE0001\r\n"},
        // A key is a decimal word as a whole: trailing text would name another key (0x20 key 0).
        {"write 0x20 00", usage},
        {"write 8z 00", usage},
        {"read 0x8", "Usage: read <key>\r\n"},
        {"del 0x8", "Usage: del <key>\r\n"},
        {"read 8", "Read 4 bytes: CAFE0001\r\n"},
        {"read", "Usage: read <key>\r\n"},
        {"del 6", "Deleted key 0x6\r\n"},
        {"del 6", "Failed to find key 0x6\r\n"},
        {"del", "Usage: del <key>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 20));
        const std::string out = type(session, c.line);
        EXPECT_TRUE(contains(out, c.expected)) << visible(out);
    }
    Nvm* nvm = nvm_instance();
    cli_test::run([&] { EXPECT_FALSE(nvm_exists(nvm, 0, nullptr)) << "a refused key wrote key 0"; });
}

TEST_F(NvmTest, ReadShowsTheFirstHundredBytesOfALongerObject) {
    Session session(registry_);
    enter(session);
    std::vector<uint8_t> object(150);
    std::string shown;
    for (size_t i = 0; i < object.size(); i++) {
        object[i] = static_cast<uint8_t>(i * 7);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", object[i]);
        if (i < 100) shown += hex;
    }
    Nvm* nvm = nvm_instance();
    cli_test::run([&] { ASSERT_TRUE(nvm_write(nvm, 7, object.data(), object.size())); });
    const std::string out = type(session, "read 7");
    EXPECT_TRUE(contains(out, "Read 100 bytes: " + shown + "\r\n")) << visible(out);
}

TEST_F(NvmTest, StoreFailuresAreNamedAndTheSelfTestGoesOn) {
    struct Case {
        nvm3_sim::Call call;
        const char* line;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {nvm3_sim::Call::WriteData,
         "test",
         {"Failed to write data to key 0x10000\r\n", "Failed to delete key 0x10000\r\n",
          "Counter 0x10002 OK"}},
        {nvm3_sim::Call::ReadData,
         "test",
         {"Failed to read data from key 0x10000\r\n", "Delete key 0x10000 OK\r\n", "Counter 0x10002 OK"}},
        {nvm3_sim::Call::ReadCounter,
         "test",
         {"Delete key 0x10000 OK\r\n", "Failed to read counter 0x10002\r\n"}},
        {nvm3_sim::Call::IncrementCounter, "test", {"Failed to increment counter 0x10002\r\n"}},
        {nvm3_sim::Call::WriteCounter, "test", {"Failed to write counter 0x10002\r\n"}},
        {nvm3_sim::Call::EraseAll, "erase", {"Erasing nvm storage...\r\nFailed to erase nvm storage\r\n"}},
    };
    Session session(registry_);
    enter(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.front());
        nvm3_sim::fail_next(c.call, ECODE_NVM3_ERR_KEY_NOT_FOUND);
        const std::string out = type(session, c.line);
        for (const std::string& line : c.expected) EXPECT_TRUE(contains(out, line)) << visible(out);
        EXPECT_FALSE(contains(out, "Counter 0x10002 OK") && c.call == nvm3_sim::Call::ReadCounter);
    }
}

TEST_F(NvmTest, EraseRemovesEveryUsersObjectsWithoutAQuestion) {
    Session session(registry_);
    enter(session);
    type(session, "write 65537 0102");
    const std::string out = type(session, "erase");
    EXPECT_TRUE(contains(out, "erase\r\nErasing nvm storage...\r\nSuccessfully erased nvm storage\r\n"))
        << visible(out);
    EXPECT_TRUE(contains(type(session, "read 65537"), "Failed to find key 0x10001\r\n"));
}

TEST_F(NvmTest, WaitsForTheNvmRecordBeforeItsBanner) {
    Session session(registry_);
    session.screen();
    std::string out = type(session, "nvm_test", 2000);
    EXPECT_FALSE(contains(out, "Welcome")) << visible(out);
    start_nvm();
    out = session.watch(300);
    EXPECT_TRUE(contains(out, "| Welcome to nvm test shell! |")) << visible(out);
    out = type(session, "exit");
    EXPECT_TRUE(contains(out, "917>: ")) << "back in the main shell: " << visible(out);
}

}  // namespace
