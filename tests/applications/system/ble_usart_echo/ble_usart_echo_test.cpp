// ble_usart_echo as a phone meets it: the model's central scans the advertising, discovers the service,
// subscribes, writes and reads the echo, disconnects and reconnects; the operator's shell shows every
// event. The repeated requests are checked for their spacing and their bound in virtual time.
#include "ble_usart_echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ble_command_support.h"
#include "test_command_support.h"
#include "vexa_nwp.h"
#include "vexa_nwp_ble.h"

namespace {

namespace ble = vexa_nwp::ble;
using ble_command_test::notified;
using cli_test::Session;
using cli_test::visible;
using command_test::contains;
using command_test::type;

// The service starts at the first handle after the stack's own (1-9).
constexpr uint16_t kService = 10;
constexpr uint16_t kReceive = 12;
constexpr uint16_t kTransmit = 14;
constexpr uint16_t kTransmitCccd = 15;
const std::string kPeer = "C6:55:44:33:22:11";  // the central's default identity

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A UUID of the service family 6E40xxxx-B5A3-F393-E0A9-E50E24DCCA9E as ATT carries it (little-endian).
std::vector<uint8_t> nus_uuid(uint8_t which) {
    std::vector<uint8_t> uuid = {0x6E, 0x40, 0x00, which, 0xB5, 0xA3, 0xF3, 0x93,
                                 0xE0, 0xA9, 0xE5, 0x0E,  0x24, 0xDC, 0xCA, 0x9E};
    std::reverse(uuid.begin(), uuid.end());
    return uuid;
}

size_t count_calls(const std::string& function) {
    return vexa_nwp::calls_of(function).size();
}

class BleUsartEcho : public ::testing::Test {
protected:
    void SetUp() override {
        registry_ = ble_command_test::boot_with("ble_usart_echo", ble_usart_echo_command);
    }

    std::vector<std::string> enter(Session& session) {
        return notified(type(session, "ble_usart_echo", 800), "ble_usart");
    }

    // Connects the central and returns the lines of the connection's procedures.
    std::vector<std::string> connect(Session& session, ble::CentralId central) {
        EXPECT_TRUE(ble::connect(central));
        return notified(session.watch(1500), "ble_usart");
    }

    // Enters the shell, connects a central and subscribes it to the transmit value.
    ble::CentralId subscribed_central(Session& session) {
        enter(session);
        const ble::CentralId central = ble::add_central();
        connect(session, central);
        EXPECT_TRUE(ble::subscribe(central, kTransmitCccd, 1));
        session.watch(200);
        return central;
    }

    bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Reads the shell until done() holds (or 5 s of the core's time have passed); what it wrote.
    template <typename Done>
    std::string watch_until(Session& session, Done done) {
        std::string out;
        for (int step = 0; step < 100 && !done(); step++) out += session.watch(50);
        return out;
    }

    CliRegistry* registry_ = nullptr;
};

TEST_F(BleUsartEcho, AdvertisesTheEchoServiceAsTheCentralSeesIt) {
    Session session(registry_);
    const std::vector<std::string> lines = enter(session);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Wireless Initialization Success");
    EXPECT_EQ(lines[2], "Local device address A1:02:03:04:05:06");
    EXPECT_EQ(lines.back(), "Start advertising ... Local Name : QMX_Usart_Echo");
    EXPECT_EQ(vexa_nwp::recorded()->config.boot_config.tcp_ip_feature_bit_map, 0x80000004u);
    EXPECT_EQ(ble::local_name(), "QMX_Usart_Echo");

    const ble::CentralId central = ble::add_central();
    const auto advert = ble::scan(central);
    ASSERT_TRUE(advert.has_value());
    EXPECT_EQ(advert->data, (std::vector<uint8_t>{0x02, 0x01, 0x06, 0x0F, 0x09, 'Q', 'M', 'X', '_', 'U', 's',
                                                  'a', 'r', 't', '_', 'E', 'c', 'h', 'o'}));
    connect(session, central);
    std::vector<ble::DiscoveredAttribute> found;
    for (const auto& attribute : ble::discover(central)) {
        if (attribute.handle >= kService) found.push_back(attribute);
    }
    ASSERT_EQ(found.size(), 6u);
    std::vector<uint8_t> receive_declaration = {0x0A, kReceive, 0x00};
    std::vector<uint8_t> transmit_declaration = {0x12, kTransmit, 0x00};
    for (uint8_t b : nus_uuid(2)) receive_declaration.push_back(b);
    for (uint8_t b : nus_uuid(3)) transmit_declaration.push_back(b);
    std::vector<uint8_t> initial = bytes("qmx_ble_sampletest");
    initial.resize(240);
    const std::vector<uint8_t> characteristic = {0x03, 0x28};
    const std::vector<ble::DiscoveredAttribute> expected = {
        {kService, {0x00, 0x28}, nus_uuid(1)}, {kService + 1, characteristic, receive_declaration},
        {kReceive, nus_uuid(2), initial},      {kService + 3, characteristic, transmit_declaration},
        {kTransmit, nus_uuid(3), initial},     {kTransmitCccd, {0x02, 0x29}, {0x00, 0x00}},
    };
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(expected[i].handle);
        EXPECT_EQ(found[i].handle, expected[i].handle);
        EXPECT_EQ(found[i].type, expected[i].type);
        // A read carries at most MTU-1 bytes.
        const size_t shown = std::min(expected[i].value.size(), found[i].value.size());
        EXPECT_EQ(std::vector<uint8_t>(found[i].value.begin(), found[i].value.begin() + shown),
                  std::vector<uint8_t>(expected[i].value.begin(), expected[i].value.begin() + shown));
    }
    for (const auto& attribute : ble::gatt_database()) {
        if (attribute.handle == kReceive || attribute.handle == kTransmit) {
            EXPECT_EQ(attribute.config_bitmap, attribute.handle == kReceive ? 1 : 0);
        }
    }
}

TEST_F(BleUsartEcho, ConnectingRunsTheLinksProceduresAndShowsThem) {
    Session session(registry_);
    enter(session);
    const std::vector<std::string> lines = connect(session, ble::add_central());
    for (const std::string& line : {
             "Connected, str_remote_address : " + kPeer,
             "MTU size received from remote device(" + kPeer + ") is 240",
             std::string(
                 "Buffer configuration done for notify and set_att cmds buf mode = 1 , max buff count =1"),
             std::string("Feature received is 0x21"),
             std::string("Max_tx_octets: 251"),
             std::string("Tx Phy rate = 0x2  and Rx Phy rate = 0x2"),
             std::string("Connection parameters update completed "),
             std::string(" Connection interval = 8, Latency = 0, Supervision Timeout = 2000"),
         }) {
        EXPECT_TRUE(has(lines, line)) << line << " in:\n" << testing::PrintToString(lines);
    }
    EXPECT_EQ(vexa_nwp::calls_of("rsi_ble_set_data_len")[0].arguments,
              "address=" + kPeer + " octets=251 time=17040");
    EXPECT_EQ(count_calls("rsi_ble_setphy"), 1u);
    // The PHY waits 500 ms after the data length changed.
    EXPECT_GE(vexa_nwp::calls_of("rsi_ble_setphy")[0].time_us -
                  vexa_nwp::calls_of("rsi_ble_set_data_len")[0].time_us,
              500000u);
}

TEST_F(BleUsartEcho, EchoesAWriteOnlyToAPeerThatSubscribed) {
    Session session(registry_);
    const ble::CentralId central = subscribed_central(session);
    ble::clear_central_log(central);
    ASSERT_TRUE(ble::write_request(central, kReceive, bytes("hello")));
    std::vector<std::string> lines = notified(session.watch(300), "ble_usart");
    EXPECT_TRUE(has(lines, "Received packet type = 2"));
    EXPECT_TRUE(has(lines, "Received data: hello"));
    auto log = ble::central_log(central);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, ble::Seen::WriteResponse);
    EXPECT_EQ(log[1].kind, ble::Seen::Notification);
    EXPECT_EQ(log[1].handle, kTransmit);
    EXPECT_EQ(log[1].bytes, bytes("hello"));
    // The text ends at a zero byte; the echo carries every byte written.
    ASSERT_TRUE(ble::write_request(central, kReceive, {'a', 'b', 0, 'c'}));
    lines = notified(session.watch(300), "ble_usart");
    EXPECT_TRUE(has(lines, "Received data: ab"));
    EXPECT_EQ(ble::central_log_of(central, ble::Seen::Notification).back().bytes,
              (std::vector<uint8_t>{'a', 'b', 0, 'c'}));

    // Unsubscribed: a response only (as the CCCD writes themselves get).
    ASSERT_TRUE(ble::subscribe(central, kTransmitCccd, 0));
    session.watch(200);
    ble::clear_central_log(central);
    ASSERT_TRUE(ble::write_request(central, kReceive, bytes("again")));
    lines = notified(session.watch(300), "ble_usart");
    EXPECT_TRUE(has(lines, "Received data: again"));
    EXPECT_TRUE(ble::central_log_of(central, ble::Seen::Notification).empty());
    EXPECT_EQ(ble::central_log_of(central, ble::Seen::WriteResponse).size(), 1u);
    EXPECT_TRUE(ble::violations().empty());
}

TEST_F(BleUsartEcho, ALongWriteIsEchoedWholeAndALengthBeyondTheValueIsCapped) {
    Session session(registry_);
    const ble::CentralId central = subscribed_central(session);
    vexa_nwp::clear_calls();
    // The longest a write request carries on the link's MTU of 240.
    ASSERT_TRUE(ble::write_request(central, kReceive, std::vector<uint8_t>(237, 'A')));
    std::vector<std::string> lines = notified(session.watch(300), "ble_usart");
    EXPECT_TRUE(has(lines, "Received data: " + std::string(237, 'A')));
    auto notify = vexa_nwp::calls_of("rsi_ble_notify_value");
    ASSERT_EQ(notify.size(), 1u);
    EXPECT_EQ(notify[0].arguments, "address=" + kPeer + " handle=14 length=237");
    EXPECT_EQ(ble::central_log_of(central, ble::Seen::Notification).back().bytes,
              std::vector<uint8_t>(237, 'A'));
    EXPECT_TRUE(ble::violations().empty());

    ble::clear_central_log(central);
    // As a stack that misreports the length would hand it over.
    rsi_ble_event_write_t event{};
    const uint8_t peer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0xC6};
    std::copy(peer, peer + 6, event.dev_addr);
    event.pkt_type = RSI_BLE_WRITE_REQUEST;
    event.handle[0] = kReceive;
    event.length = 250;
    std::fill(event.att_value, event.att_value + sizeof event.att_value, 'B');
    cli_test::run([&] { ble_usart_echo_app_on_gatt_write_event(0, &event); });
    lines = notified(session.watch(300), "ble_usart");
    EXPECT_TRUE(has(lines, "Received data: " + std::string(240, 'B')));
    // The echo goes in notifications of at most MTU-3 bytes, the second once the stack's one buffer is
    // free again.
    const auto notes = ble::central_log_of(central, ble::Seen::Notification);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].bytes, std::vector<uint8_t>(237, 'B'));
    EXPECT_EQ(notes[1].bytes, std::vector<uint8_t>(3, 'B'));
    EXPECT_EQ(ble::tx_counters().truncated, 0u);
}

// A phone writes the characteristic's full 240 bytes as a long write (Prepare Writes, then Execute):
// every part is answered, the execute echoes the whole value, and nothing is left for the ATT time-out.
TEST_F(BleUsartEcho, APhonesLongWriteOfTheWholeValueIsAnsweredAndEchoedWhole) {
    Session session(registry_);
    const ble::CentralId central = subscribed_central(session);
    ASSERT_EQ(ble::central_state(central).mtu, 240);
    ble::clear_central_log(central);
    std::vector<uint8_t> value(240);
    for (size_t i = 0; i < value.size(); i++) value[i] = static_cast<uint8_t>('a' + i % 26);
    ASSERT_TRUE(ble::long_write(central, kReceive, value));
    auto echoed = [&] {
        std::vector<uint8_t> all;
        for (const auto& n : ble::central_log_of(central, ble::Seen::Notification))
            all.insert(all.end(), n.bytes.begin(), n.bytes.end());
        return all;
    };
    const std::vector<std::string> lines =
        notified(watch_until(session, [&] { return echoed().size() >= value.size(); }), "ble_usart");
    EXPECT_EQ(echoed(), value);
    EXPECT_TRUE(has(lines, "Received data: " + std::string(value.begin(), value.end())));
    // Two parts (235 and 5 bytes), each answered with itself, then the execute's answer.
    const auto answers = ble::central_log_of(central, ble::Seen::WriteResponse);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].bytes, std::vector<uint8_t>(value.begin(), value.begin() + 235));
    EXPECT_EQ(answers[1].bytes, std::vector<uint8_t>(value.begin() + 235, value.end()));
    EXPECT_TRUE(ble::central_log_of(central, ble::Seen::ErrorResponse).empty());
    EXPECT_TRUE(ble::violations().empty());
    EXPECT_TRUE(ble::central_state(central).connected);
}

// A queue that cannot be written is refused with the ATT error a phone's stack knows, on the request
// ATT names for it, and leaves nothing behind for the next long write; a cancel echoes nothing.
TEST_F(BleUsartEcho, ABadLongWriteIsRefusedWithItsAttErrorAndACancelIsAnswered) {
    Session session(registry_);
    const ble::CentralId central = subscribed_central(session);
    struct Part {
        uint16_t handle, offset;
        size_t length;
    };
    struct Case {
        const char* name;
        std::vector<Part> parts;
        bool execute;
        uint16_t error;  // 0: answered
    };
    const std::vector<Case> cases = {
        {"not the receive value", {{kTransmitCccd, 0, 2}}, true, 0x03},
        {"a gap in the offsets", {{kReceive, 0, 10}, {kReceive, 20, 10}}, true, 0x07},
        {"past the value's 240 bytes", {{kReceive, 0, 235}, {kReceive, 235, 6}}, true, 0x0D},
        {"cancelled", {{kReceive, 0, 10}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ble::clear_central_log(central);
        for (const Part& part : c.parts)
            ASSERT_TRUE(ble::prepare_write(central, part.handle, part.offset,
                                           std::vector<uint8_t>(part.length, 'x')));
        ASSERT_TRUE(ble::execute_write(central, c.execute));
        // Each part and the execute get one answer.
        auto answered = [&] {
            return ble::central_log_of(central, ble::Seen::WriteResponse).size() +
                       ble::central_log_of(central, ble::Seen::ErrorResponse).size() ==
                   c.parts.size() + 1;
        };
        watch_until(session, answered);
        const auto errors = ble::central_log_of(central, ble::Seen::ErrorResponse);
        EXPECT_TRUE(answered());
        if (c.error == 0) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].code, c.error);
        }
        EXPECT_TRUE(ble::central_log_of(central, ble::Seen::Notification).empty());
    }
    // The queue is empty again: a good long write is echoed whole.
    ble::clear_central_log(central);
    ASSERT_TRUE(ble::long_write(central, kReceive, bytes("after the refusals")));
    watch_until(session, [&] { return !ble::central_log_of(central, ble::Seen::Notification).empty(); });
    const auto notes = ble::central_log_of(central, ble::Seen::Notification);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].bytes, bytes("after the refusals"));
    EXPECT_TRUE(ble::violations().empty());
    EXPECT_TRUE(ble::central_state(central).connected);
}

// A refused MTU request, connection-parameter update or notify buffer set-up is printed in red with
// its status, and the echo goes on.
TEST_F(BleUsartEcho, RefusedLinkRequestsArePrintedAndTheEchoGoesOn) {
    struct Case {
        const char* function;
        std::string red;
    };
    const std::vector<Case> cases = {
        {"rsi_ble_mtu_exchange_event", "\x1b[31mMTU request cmd failed with error code = 0x00000001\x1b[0m"},
        {"rsi_ble_conn_params_update",
         "\x1b[31mFailed to update connection parameters, error code : 0x00000001\x1b[0m"},
        {"rsi_ble_set_wo_resp_notify_buf_info",
         "\x1b[31mFailed to set the buffer configuration mode, error: 0x00000001\x1b[0m"},
    };
    Session session(registry_);
    enter(session);
    const ble::CentralId central = ble::add_central();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        vexa_nwp::fail_next(c.function, 1);
        EXPECT_TRUE(has(connect(session, central), c.red));
        ASSERT_TRUE(ble::subscribe(central, kTransmitCccd, 1));
        session.watch(200);
        ble::clear_central_log(central);
        ASSERT_TRUE(ble::write_request(central, kReceive, bytes("still")));
        session.watch(300);
        const auto notes = ble::central_log_of(central, ble::Seen::Notification);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].bytes, bytes("still"));
        ASSERT_TRUE(ble::disconnect(central));
        session.watch(300);
    }
}

TEST_F(BleUsartEcho, EachDisconnectionAdvertisesAgainAndANewPeerIsServedAlike) {
    Session session(registry_);
    enter(session);
    const ble::CentralId central = ble::add_central();
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(has(connect(session, central), "Connected, str_remote_address : " + kPeer));
        EXPECT_EQ(count_calls("rsi_ble_mtu_exchange_event"), size_t(round));
        EXPECT_EQ(count_calls("rsi_ble_conn_params_update"), size_t(round));
        ASSERT_TRUE(ble::disconnect(central));
        const std::vector<std::string> lines = notified(session.watch(300), "ble_usart");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Disconnected, str_remote_address : " + kPeer);
        EXPECT_EQ(lines[1], "Start advertising ... Local Name : QMX_Usart_Echo");
        EXPECT_TRUE(ble::scan(central).has_value());
    }
}

TEST_F(BleUsartEcho, ThePhyFollowsThePeersFeaturesAndRefusalsEndOrAreBounded) {
    Session session(registry_);
    enter(session);
    ble::CentralConfig config;
    config.dle = false;
    const ble::CentralId no_dle = ble::add_central(config);
    // Without data length extension the PHY is asked for at once.
    connect(session, no_dle);
    EXPECT_EQ(count_calls("rsi_ble_set_data_len"), 0u);
    EXPECT_EQ(count_calls("rsi_ble_setphy"), 1u);
    ble::disconnect(no_dle);
    session.watch(300);

    // "The peer lacks it" is reported once and not asked again.
    vexa_nwp::clear_calls();
    vexa_nwp::fail_next("rsi_ble_setphy", 1, SL_STATUS_SI91X_PHY_NOT_SUPPORTED_BY_PEER);
    std::vector<std::string> lines = connect(session, no_dle);
    EXPECT_TRUE(has(lines, "\x1b[31mFailed to set phy, error code : 0x00004e0c\x1b[0m"));
    session.watch(1500);
    EXPECT_EQ(count_calls("rsi_ble_setphy"), 1u);
    ble::disconnect(no_dle);
    session.watch(300);

    // Other refusals are asked again after the data-length line, 500 ms apart, five times at most.
    vexa_nwp::clear_calls();
    vexa_nwp::fail_next("rsi_ble_setphy", 100);
    connect(session, no_dle);
    lines = notified(session.watch(4000), "ble_usart");
    const auto calls = vexa_nwp::calls_of("rsi_ble_setphy");
    ASSERT_EQ(calls.size(), 5u);
    // A wait of 500 ticks ends at the 500th tick after it began, which may be 499 ms and a part later.
    for (size_t i = 1; i < calls.size(); i++) EXPECT_GE(calls[i].time_us - calls[i - 1].time_us, 499000u);
    EXPECT_TRUE(has(lines, "\x1b[31mFailed to set phy, error code : 0x00000001\x1b[0m"));
}

TEST_F(BleUsartEcho, DataLengthRetriesAreSpacedBoundedAndEndWithTheLink) {
    Session session(registry_);
    enter(session);
    const ble::CentralId central = ble::add_central();
    vexa_nwp::fail_next("rsi_ble_set_data_len", 100);
    connect(session, central);
    session.watch(1500);
    auto calls = vexa_nwp::calls_of("rsi_ble_set_data_len");
    ASSERT_EQ(calls.size(), 5u);
    // 200 ms of ticks: at least 199 ms of time.
    for (size_t i = 1; i < calls.size(); i++) EXPECT_GE(calls[i].time_us - calls[i - 1].time_us, 199000u);

    // A disconnection ends the retries of its link.
    ble::disconnect(central);
    session.watch(300);
    vexa_nwp::clear_calls();
    vexa_nwp::fail_next("rsi_ble_set_data_len", 100);
    ASSERT_TRUE(ble::connect(central));
    ASSERT_TRUE(vexa_sim::run_until([] { return count_calls("rsi_ble_set_data_len") == 1; }, 1000));
    vexa_sim::run_for(50);
    ble::disconnect(central);
    session.watch(1500);
    EXPECT_EQ(count_calls("rsi_ble_set_data_len"), 1u);
}

TEST_F(BleUsartEcho, ExitWhileConnectedEndsTheWorkerAndDropsTheLink) {
    Session session(registry_);
    enter(session);
    const ble::CentralId central = ble::add_central();
    connect(session, central);
    ASSERT_TRUE(ble::central_state(central).connected);
    EXPECT_TRUE(contains(type(session, "exit", 300), "917>: "));
    EXPECT_FALSE(vexa_nwp::up());
    EXPECT_EQ(count_calls("sl_wifi_deinit"), 1u);
    // The central notices at its supervision time-out (2000 x 10 ms).
    session.watch(21000);
    EXPECT_FALSE(ble::central_state(central).connected);
    // A callback after the end finds no app.
    rsi_ble_event_conn_status_t event{};
    cli_test::run([&] { ble_usart_echo_app_on_connect_event(&event); });
}

TEST_F(BleUsartEcho, AFailedRadioStartLeavesAShellThatStillEnds) {
    vexa_nwp::fail_next("sl_wifi_init", 1);
    Session session(registry_);
    const std::vector<std::string> lines = enter(session);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\x1b[31mWi-Fi Initialization Failed, Error Code : 0x0x00000001\x1b[0m");
    EXPECT_FALSE(ble::advertising().on);
    EXPECT_TRUE(contains(type(session, "exit", 300), "917>: "));
}

}  // namespace
