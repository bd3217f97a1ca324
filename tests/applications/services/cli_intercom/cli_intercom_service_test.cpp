// The session service against a stand-in of the link service: the test plays the host, calling the
// channel's receive callback from a firmware thread as the link's receive thread would, and reading what
// the service sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "cli_commands.h"
#include "cli_intercom.h"
#include "cli_test_support.h"
#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/state.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "intercom.h"
#include "vexa_sim.h"

struct Intercom {
    VexaState* state;
};

struct IntercomChannel {
    IntercomRxCallback callback;
    void* context;
};

namespace {

IntercomChannel g_channel;
Intercom g_intercom;
std::mutex g_sent_lock;
struct Attempt {
    std::vector<uint8_t> bytes;
    bool delivered;
};
std::vector<Attempt> g_sent;
// A link that takes nothing (a peer that never opened the channel): every send waits out its time.
bool g_tx_refused = false;

}  // namespace

IntercomChannel* intercom_channel_open(Intercom*, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context) {
    vexa_check(channel_id == IntercomChannelIdCli);
    g_channel = {callback, context};
    return &g_channel;
}

// As the link does: nothing goes out once it has failed, and the sender is told at once.
size_t intercom_tx(IntercomChannel*, const void* data, size_t data_size, uint32_t timeout) {
    IntercomStatus status;
    vexa_state_get(g_intercom.state, &status);
    const bool delivered = !intercom_status_is_terminal(status) && !g_tx_refused;
    if (g_tx_refused && !intercom_status_is_terminal(status)) vexa_delay_ms(timeout);
    VexaSimHostScope host;
    std::lock_guard<std::mutex> guard(g_sent_lock);
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_sent.push_back({{bytes, bytes + data_size}, delivered});
    return delivered ? data_size : 0;
}

VexaState* intercom_get_state(const Intercom* instance) {
    return instance->state;
}

// As the link does: counted per channel, one Warn naming it.
uint32_t intercom_rx_drop_busy(Intercom*, IntercomChannelId channel_id) {
    vexa_check(channel_id == IntercomChannelIdCli);
    static uint32_t dropped = 0;
    ++dropped;
    vexa_log_print_format(VexaLogLevelWarn, "IntercomChannel", "Cli: service busy, frame dropped (%lu total)",
                          static_cast<unsigned long>(dropped));
    return dropped;
}

namespace {

using cli_test::run;

void host_send(const std::vector<uint8_t>& payload) {
    run([&] { g_channel.callback(payload.data(), payload.size(), g_channel.context); });
}

// A Data message of up to 63 keys.
std::vector<uint8_t> data_message(const std::string& text) {
    std::vector<uint8_t> payload(1 + text.size());
    payload[0] = uint8_t(0x80 | text.size());
    std::copy(text.begin(), text.end(), payload.begin() + 1);
    return payload;
}

void host_send_text(const std::string& text) {
    host_send(data_message(text));
}

struct Received {
    std::string text;     // what reached the host
    int disconnects = 0;  // Disconnects the service tried to send
    int undelivered = 0;  // sends the link did not take
    bool oversized = false;
};

Received take_sent() {
    std::lock_guard<std::mutex> guard(g_sent_lock);
    Received r;
    for (const auto& [m, delivered] : g_sent) {
        if (m[0] == 0x40) r.disconnects++;
        if (!delivered) r.undelivered++;
        if (m.size() > 64 || (m[0] & 0x3F) + 1u != m.size()) r.oversized = true;
        if (delivered && (m[0] >> 6) == 2) r.text.append(m.begin() + 1, m.end());
    }
    g_sent.clear();
    return r;
}

void set_link_status(IntercomStatus value) {
    run([value] {
        auto* status = static_cast<IntercomStatus*>(vexa_state_acquire(g_intercom.state));
        *status = value;
        vexa_state_release(g_intercom.state);
    });
}

// A command that reads none of its input while it runs.
void nap(PipeSide*, VexaString*, void*) {
    vexa_delay_ms(1000);
}

bool logged(const char* text) {
    return core_test::LogCapture::instance().text().find(text) != std::string::npos;
}

class CliIntercomService : public ::testing::Test {
protected:
    void SetUp() override {
        cli_test::boot_once();
        run([] {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command_ex(registry, "echo", CliCommandFlagDefault, cli_command_echo, nullptr,
                                        2048);
            cli_registry_add_command_ex(registry, "top", CliCommandFlagDefault, cli_command_top, nullptr,
                                        2048);
            cli_registry_add_command_ex(registry, "nap", CliCommandFlagDefault, nap, nullptr, 2048);
            vexa_record_create("cli", registry);
            g_intercom.state = vexa_state_alloc(sizeof(IntercomStatus));
            vexa_record_create("intercom", &g_intercom);
            vexa_thread_start(vexa_thread_alloc_ex("CliIntercomSrv", 2048, cli_intercom_srv, nullptr));
        });
        vexa_sim::run_for(50);
    }

    Received settle(uint32_t ms = 300) {
        vexa_sim::run_for(ms);
        return take_sent();
    }
};

TEST_F(CliIntercomService, SpawnGreetsAndEchoAnswers) {
    host_send({0x00});
    Received r = settle();
    EXPECT_FALSE(r.oversized);
    EXPECT_NE(r.text.find("Command Line Interface!"), std::string::npos) << cli_test::visible(r.text);
    EXPECT_NE(r.text.find("917>: "), std::string::npos) << cli_test::visible(r.text);
    host_send_text("echo hello\r");
    r = settle();
    EXPECT_NE(r.text.find("hello\r\n"), std::string::npos) << cli_test::visible(r.text);
}

TEST_F(CliIntercomService, ExitDisconnectsWithTheLastOutputAndASecondSpawnStartsAFreshSession) {
    host_send({0x00});
    settle();
    host_send_text("echo bye\rexit\r");
    Received r = settle(500);
    EXPECT_NE(r.text.find("bye\r\n"), std::string::npos) << cli_test::visible(r.text);
    EXPECT_EQ(r.disconnects, 1);
    host_send({0x00});
    r = settle();
    EXPECT_NE(r.text.find("917>: "), std::string::npos) << cli_test::visible(r.text);
}

TEST_F(CliIntercomService, TabShowsTheCompletionGrid) {
    host_send({0x00});
    settle();
    host_send_text("e\t");
    const Received r = settle();
    EXPECT_NE(r.text.find("echo"), std::string::npos) << cli_test::visible(r.text);
    EXPECT_NE(r.text.find("exit"), std::string::npos) << cli_test::visible(r.text);
}

TEST_F(CliIntercomService, CtrlCStopsTop) {
    host_send({0x00});
    settle();
    host_send_text("top 200\r");
    Received r = settle(500);
    EXPECT_NE(r.text.find("Threads: "), std::string::npos) << cli_test::visible(r.text);
    host_send_text("\x03");
    r = settle(200);
    EXPECT_NE(r.text.find("917>: "), std::string::npos) << cli_test::visible(r.text);
    EXPECT_EQ(settle(600).text.find("Threads: "), std::string::npos);
}

TEST_F(CliIntercomService, HostDisconnectWhileACommandRunsIsAnswered) {
    host_send({0x00});
    settle();
    host_send_text("top 200\r");
    settle(300);
    host_send({0x40});
    EXPECT_EQ(settle(500).disconnects, 1);
    host_send({0x00});
    EXPECT_NE(settle().text.find("917>: "), std::string::npos);
}

TEST_F(CliIntercomService, HostDisconnectIsAnswered) {
    host_send({0x00});
    settle();
    host_send({0x40});
    EXPECT_EQ(settle().disconnects, 1);
}

TEST_F(CliIntercomService, DataBeforeSpawnIsKeptForTheSession) {
    host_send_text("echo early\r");
    host_send({0x00});
    const Received r = settle(500);
    EXPECT_NE(r.text.find("early\r\n"), std::string::npos) << cli_test::visible(r.text);
}

TEST_F(CliIntercomService, MalformedInputAndASecondSpawnAreDropped) {
    host_send({0x00});
    settle();
    for (const std::vector<uint8_t>& bad :
         std::vector<std::vector<uint8_t>>{{0x83, 'a'}, {0x41, 'x'}, {0x01, 'x'}, {0xC0}, {}, {0x00}}) {
        host_send(bad);
    }
    Received r = settle();
    EXPECT_EQ(r.disconnects, 0);
    EXPECT_TRUE(logged("Malformed message dropped: status 0x83, size 2"));
    EXPECT_TRUE(logged("Malformed message dropped: status 0xc0, size 1"));
    EXPECT_TRUE(logged("Empty message dropped"));
    EXPECT_TRUE(logged("Spawn during a session ignored"));
    host_send_text("echo still\r");
    r = settle();
    EXPECT_NE(r.text.find("still\r\n"), std::string::npos) << cli_test::visible(r.text);
}

// 10 KB of keystrokes nobody reads: the receive callback must return at once every time.
TEST_F(CliIntercomService, AFloodOfKeystrokesNeverBlocksTheReceiveThread) {
    uint32_t spent = 0;
    run([&] {
        const uint32_t start = vexa_get_tick();
        std::vector<uint8_t> payload(64, 'x');
        payload[0] = 0x80 | 63;
        for (int i = 0; i < 10240 / 63 + 1; i++)
            g_channel.callback(payload.data(), payload.size(), g_channel.context);
        spent = vexa_get_tick() - start;
    });
    EXPECT_LT(spent, 10u);
    host_send({0x00});
    settle(1000);
    host_send({0x40});
    EXPECT_EQ(settle(500).disconnects, 1);
}

// Keystrokes still waiting when a session ends belong to it: the next session starts without them.
TEST_F(CliIntercomService, KeystrokesLeftFromAnEndedSessionNeverReachTheNext) {
    host_send({0x00});
    settle();
    host_send_text("nap\r");
    settle(100);
    // More than the session pipe holds, so the rest waits in the receive stream.
    for (int i = 0; i < 32; i++) host_send_text(std::string(63, 'x'));
    host_send({0x40});
    EXPECT_EQ(settle(1500).disconnects, 1);
    host_send({0x00});
    const Received r = settle(500);
    EXPECT_NE(r.text.find("917>: "), std::string::npos) << cli_test::visible(r.text);
    EXPECT_EQ(r.text.find("xxx"), std::string::npos) << cli_test::visible(r.text);
}

// A host that ends a session and starts the next at once, typing straight away: the line typed after
// the Spawn reaches the new session, and only what came before the Disconnect is dropped.
TEST_F(CliIntercomService, DisconnectSpawnAndALineBackToBackKeepTheLine) {
    host_send({0x00});
    settle();
    // As the receive thread delivers frames that arrive in a row, before the service handles any.
    const std::vector<std::vector<uint8_t>> burst = {
        data_message("echo old\r"), {0x40}, {0x00}, data_message("echo new\r")};
    run([&] {
        for (const auto& payload : burst)
            g_channel.callback(payload.data(), payload.size(), g_channel.context);
    });
    const Received r = settle(500);
    EXPECT_EQ(r.disconnects, 1);
    // The old session may still have read its line; the new one gets only its own.
    const size_t greeting = r.text.rfind("Command Line Interface!");
    ASSERT_NE(greeting, std::string::npos) << cli_test::visible(r.text);
    EXPECT_NE(r.text.find("new\r\n", greeting), std::string::npos) << cli_test::visible(r.text);
    EXPECT_EQ(r.text.find("old", greeting), std::string::npos) << cli_test::visible(r.text);
}

// The link's receive thread may be pre-empted by the service at any point of the callback (a tick, or
// here a lower priority): keystrokes that reached the stream still reach the session.
TEST_F(CliIntercomService, KeystrokesReachTheSessionWhenTheServicePreemptsTheReceiveThread) {
    host_send({0x00});
    settle();
    const std::vector<uint8_t> payload = data_message("echo hi\r");
    ASSERT_TRUE(
        vexa_sim::run_task([&] { g_channel.callback(payload.data(), payload.size(), g_channel.context); },
                           1000, VexaThreadPriorityLow));
    const Received r = settle();
    EXPECT_NE(r.text.find("hi\r\n"), std::string::npos) << cli_test::visible(r.text);
}

// The session ends at once and the host is not told: nothing can reach it any more. The stand-in's link
// comes back only so that a fresh Spawn shows the old session is gone.
TEST_F(CliIntercomService, LinkFailureEndsTheSessionWithoutDisconnect) {
    host_send({0x00});
    settle();
    set_link_status(IntercomStatusErrorSync);
    Received r = settle(20);
    EXPECT_TRUE(logged("Intercom lost sync, signaling death"));
    EXPECT_EQ(r.disconnects, 0) << "no Disconnect even tried";
    set_link_status(IntercomStatusOk);
    host_send({0x00});
    r = settle(100);
    EXPECT_NE(r.text.find("917>: "), std::string::npos) << "a fresh session: " << cli_test::visible(r.text);
    EXPECT_FALSE(logged("Spawn during a session ignored"));
}

// Output the link does not take within 2000 ms ends the session without a Disconnect; the next Spawn
// gets a fresh one.
TEST_F(CliIntercomService, OutputTheLinkDoesNotTakeEndsTheSession) {
    g_tx_refused = true;
    host_send({0x00});
    Received r = settle(2100);
    EXPECT_TRUE(logged("TX failed, disconnecting"));
    EXPECT_EQ(r.undelivered, 1);
    EXPECT_EQ(r.disconnects, 0);
    g_tx_refused = false;
    host_send({0x00});
    r = settle();
    EXPECT_NE(r.text.find("917>: "), std::string::npos) << cli_test::visible(r.text);
    EXPECT_FALSE(logged("Spawn during a session ignored"));
}

}  // namespace
