// The BLE service on the booted board: the link services and "BleSrv" as the boot tables start them,
// the host library's channel Ble codec at the far end of USART0, and a stand-in for the worker, in
// virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ble.h"
#include "ble_host_init_values.h"
#include "ble_i.h"
#include "ble_worker_fake.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core_test_support.h"
#include "death_test.h"
#include "intercom_host_ble.h"
#include "intercom_test_board.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_serial_control.h"
#include "vexa_sim.h"

namespace {

using core_test::LogCapture;
using vexa_host::BleCharValue;
using vexa_host::BleFrame;
using vexa_host::BleFrameType;
using vexa_host::BleServiceCommand;
using vexa_host::BleServiceId;
using vexa_host::BleSource;
using vexa_host::BleSystemCommand;
using vexa_host::ChannelId;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kQuietMs = 300;

bool logged(const char* text) {
    return LogCapture::instance().text().find(text) != std::string::npos;
}

using ble_host_test::text_bytes;

Bytes header(uint8_t source, uint8_t type, uint8_t command, uint16_t index, uint8_t result, uint32_t size) {
    return {source,
            type,
            command,
            0,
            static_cast<uint8_t>(index),
            static_cast<uint8_t>(index >> 8),
            result,
            0,
            static_cast<uint8_t>(size),
            static_cast<uint8_t>(size >> 8),
            static_cast<uint8_t>(size >> 16),
            static_cast<uint8_t>(size >> 24)};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using ble_host_test::init_values;

class BleService : public ::testing::Test {
protected:
    void power_up() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        host_.link.open_channel(ChannelId::Ble, [this](std::span<const uint8_t> payload) {
            frames_.emplace_back(payload.begin(), payload.end());
        });
        intercom_test::boot_board();
        ASSERT_TRUE(vexa_sim::run_task([] {
            vexa_log_set_level(VexaLogLevelTrace);
            vexa_hal_serial_control_init();
            vexa_hal_interrupt_init();
            vexa_hal_resources_init();
            intercom_test::start_link_services([](const void*, void*) {}, nullptr);
            intercom_test::start_service("BleSrv", 4096, ble_srv);
        }));
        host_.attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until([this] { return host_.link.peer_ready(ChannelId::Ble); }, 3000));
        ASSERT_TRUE(vexa_sim::run_task([this] { ble_ = static_cast<Ble*>(vexa_record_open(RECORD_BLE)); }));
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host_, ms); }

    // Sends raw bytes and returns every frame the device sends within kQuietMs.
    std::vector<Bytes> send_raw(const Bytes& bytes, uint32_t quiet_ms = kQuietMs) {
        const size_t seen = frames_.size();
        EXPECT_EQ(host_.link.send(ChannelId::Ble, bytes), bytes.size());
        run_for(quiet_ms);
        return {frames_.begin() + static_cast<std::ptrdiff_t>(seen), frames_.end()};
    }
    // Sends a frame and returns the device's one answer (empty when none or more came).
    Bytes exchange(const BleFrame& frame) {
        auto answers = send_raw(vexa_host::encode_ble_frame(frame));
        EXPECT_EQ(answers.size(), 1u);
        return answers.size() == 1 ? answers[0] : Bytes{};
    }
    BleFrame decoded(const Bytes& bytes) {
        auto frame = vexa_host::decode_ble_frame(bytes);
        EXPECT_TRUE(frame);
        return frame.value_or(BleFrame{});
    }
    BleFrame system(BleSystemCommand command, Bytes data = {}) {
        return decoded(exchange(vexa_host::ble_system_request(command, std::move(data))));
    }
    BleFrame service(BleServiceId id, BleServiceCommand command, const Bytes& data) {
        return decoded(exchange(vexa_host::ble_service_request(id, command, data)));
    }
    BleFrame init_service(BleServiceId id) {
        return service(id, BleServiceCommand::Init, vexa_host::encode_ble_pack(init_values(id)));
    }
    // System Init and every service's Init.
    void initialise() {
        ASSERT_TRUE(system(BleSystemCommand::Init).result);
        for (uint8_t i = 0; i < 5; ++i)
            ASSERT_TRUE(init_service(static_cast<BleServiceId>(i)).result) << int{i};
    }
    vexa_host::BleState status() {
        const BleFrame reply = system(BleSystemCommand::GetStatus);
        auto state = vexa_host::decode_ble_state(reply.data);
        EXPECT_TRUE(state);
        return state.value_or(vexa_host::BleState{});
    }
    BleServiceObject* object(BleServiceId id) { return ble_->services[static_cast<uint8_t>(id)]; }
    Bytes value_of(BleServiceId id, uint8_t index) {
        const BleCharacteristicObject* characteristic = ble_service_get_characteristic(object(id), index);
        return Bytes(characteristic->data, characteristic->data + characteristic->data_size);
    }
    // What the worker does on a peer write: store under the service's lock, then ask for a Run.
    void peer_write(BleServiceId id, uint8_t index, const Bytes& value) {
        BleServiceObject* target = object(id);
        ASSERT_TRUE(vexa_sim::run_task([&] {
            ble_service_lock(target);
            ble_characteristic_set_data(ble_service_get_characteristic(target, index), value.data(),
                                        static_cast<uint8_t>(value.size()));
            ble_service_unlock(target);
            ble_service_enqueue_run(target);
        }));
    }
    void report(bool connected, const std::string& address) {
        uint8_t text[18] = {};
        std::memcpy(text, address.data(), address.size());
        ASSERT_TRUE(vexa_sim::run_task(
            [&] { ble_fake::worker().report(ble_fake::worker().report_ctx, connected, text); }));
    }

    intercom_test::Host host_;
    std::vector<Bytes> frames_;
    Ble* ble_ = nullptr;
};

// Every system command after Init: the received frame comes back in place as the Response, paddings
// cleared, command and service index as sent, result and data as each command gives them.
TEST_F(BleService, SystemCommandsAnswerInPlaceWithExactBytes) {
    power_up();
    ble_fake::worker().forget_result = false;
    struct Case {
        const char* what;
        Bytes request;
        Bytes reply;
    };
    const Bytes junk = {0xDE, 0xAD};
    const Bytes name = {'L', 'a', 'm', 'p', 0, 'x'};
    // Requests carry paddings of 0xAA and a service index of 0x1234.
    auto request = [](uint8_t command, const Bytes& data) {
        Bytes bytes = concat(header(1, 1, command, 0x1234, 1, static_cast<uint32_t>(data.size())), data);
        bytes[3] = bytes[7] = 0xAA;
        return bytes;
    };
    auto reply = [](uint8_t command, uint8_t result, const Bytes& data) {
        return concat(header(1, 2, command, 0x1234, result, static_cast<uint32_t>(data.size())), data);
    };
    const Case cases[] = {
        {"Init echoes", request(1, junk), reply(1, 1, junk)},
        {"Enable without a bond: Advertising", request(2, junk), reply(2, 1, {3})},
        {"GetStatus", request(4, {}), reply(4, 1, concat({3}, Bytes(18, 0)))},
        {"ForgetPairing: the worker's result, echoed", request(6, junk), reply(6, 0, junk)},
        {"SetDeviceName echoes", request(7, name), reply(7, 1, name)},
        {"Disable: no data", request(3, junk), reply(3, 1, {})},
        {"GetStatus after Disable: Ready", request(4, junk), reply(4, 1, concat({2}, Bytes(18, 0)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send_raw(c.request), std::vector<Bytes>{c.reply});
    }
    EXPECT_EQ(ble_fake::worker().init_calls, 1);
    EXPECT_EQ(ble_fake::worker().start_calls, 1);
    EXPECT_EQ(ble_fake::worker().stop_calls, 1);
    EXPECT_EQ(ble_fake::worker().forget_calls, 1);
    EXPECT_EQ(ble_fake::worker().names, std::vector<std::string>{"Lamp"});
}

TEST_F(BleService, EnableReportsConnectableWithABondAndAFailedStartAsFailure) {
    power_up();
    system(BleSystemCommand::Init);
    ble_fake::worker().pairing = true;
    BleFrame enabled = system(BleSystemCommand::Enable);
    EXPECT_TRUE(enabled.result);
    EXPECT_EQ(enabled.data, Bytes{4});
    // A second Enable while advertising: the same status.
    EXPECT_EQ(system(BleSystemCommand::Enable).data, Bytes{4});
    system(BleSystemCommand::Disable);

    ble_fake::worker().start_result = false;
    BleFrame failed = system(BleSystemCommand::Enable);
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.data, Bytes{2});
    // The worker's thread runs all the same, so the Disable that follows stops it.
    EXPECT_TRUE(system(BleSystemCommand::Disable).result);
    EXPECT_EQ(ble_fake::worker().stop_calls, 2);
}

// Before the host's Init there is no worker: every command is answered with result 0 and nothing is
// asked of the worker; a second Init changes nothing; Disable before Enable stops nothing.
TEST_F(BleService, CommandsBeforeInitFailAndRepeatsChangeNothing) {
    power_up();
    const BleFrame get = system(BleSystemCommand::GetStatus);
    EXPECT_FALSE(get.result);
    EXPECT_EQ(get.data, Bytes(19, 0));
    for (BleSystemCommand command : {BleSystemCommand::Enable, BleSystemCommand::Disable,
                                     BleSystemCommand::ForgetPairing, BleSystemCommand::SetDeviceName}) {
        SCOPED_TRACE(int(command));
        EXPECT_FALSE(system(command, {'N', 0}).result);
    }
    EXPECT_EQ(
        ble_fake::worker().start_calls + ble_fake::worker().stop_calls + ble_fake::worker().forget_calls, 0);
    EXPECT_TRUE(ble_fake::worker().names.empty());

    // An Init the worker cannot carry out fails and may be tried again.
    ble_fake::worker().init_result = false;
    EXPECT_FALSE(system(BleSystemCommand::Init).result);
    ble_fake::worker().init_result = true;
    EXPECT_TRUE(system(BleSystemCommand::Init).result);
    EXPECT_TRUE(system(BleSystemCommand::Init).result);
    EXPECT_EQ(ble_fake::worker().init_calls, 2);

    EXPECT_TRUE(system(BleSystemCommand::Disable).result);
    EXPECT_EQ(ble_fake::worker().stop_calls, 0);
    EXPECT_EQ(status().status, vexa_host::BleStatus::Reset);
    EXPECT_FALSE(system(BleSystemCommand::SetDeviceName, {'N', 'o', 'N', 'U', 'L'}).result);
    EXPECT_TRUE(ble_fake::worker().names.empty());
}

TEST_F(BleService, HostResponsesToSystemCommandsProduceNothing) {
    power_up();
    system(BleSystemCommand::Init);
    for (uint8_t command : {1, 2, 3, 4, 6, 7}) {
        SCOPED_TRACE(int{command});
        BleFrame frame = vexa_host::ble_system_request(static_cast<BleSystemCommand>(command), {'x', 0});
        frame.type = BleFrameType::Response;
        EXPECT_TRUE(send_raw(vexa_host::encode_ble_frame(frame)).empty());
    }
    EXPECT_EQ(ble_fake::worker().init_calls, 1);
    EXPECT_EQ(
        ble_fake::worker().start_calls + ble_fake::worker().stop_calls + ble_fake::worker().forget_calls, 0);
    EXPECT_EQ(status().status, vexa_host::BleStatus::Reset);
}

// Frames outside the limits are dropped on the receive thread, one Warn each, before any copy: no
// answer, nothing taken, and the next frame is served.
TEST_F(BleService, MalformedFramesAreDroppedWithAWarn) {
    power_up();
    system(BleSystemCommand::Init);
    const Bytes pack = vexa_host::encode_ble_pack({{0, {1}}});
    struct Case {
        const char* what;
        Bytes bytes;
        const char* warn;
    };
    const Case cases[] = {
        {"shorter than a header", Bytes(11, 1), "Frame of 11 bytes dropped"},
        {"data size above the payload", header(1, 1, 4, 0, 1, 1), "wrong data size"},
        {"data size below the payload", concat(header(1, 1, 4, 0, 1, 0), {0}), "wrong data size"},
        {"data size that wraps a 32-bit sum", concat(header(1, 1, 4, 0, 1, 0xFFFFFFF5u), Bytes(1, 0)),
         "wrong data size"},
        {"500 bytes", concat(header(1, 1, 7, 0, 1, 488), Bytes(488, 0)), "Frame of 500 bytes dropped"},
        {"source 0", header(0, 1, 4, 0, 1, 0), "source 0"},
        {"source 3", header(3, 1, 4, 0, 1, 0), "source 3"},
        {"type 0", header(1, 0, 4, 0, 1, 0), "type 0"},
        {"type 3", header(2, 3, 3, 1, 1, 0), "type 3"},
        {"system command 0", header(1, 1, 0, 0, 1, 0), "System command 0"},
        {"system command SetStatus", header(1, 1, 5, 0, 1, 0), "System command 5"},
        {"system command 8", header(1, 1, 8, 0, 1, 0), "System command 8"},
        {"service index 5", concat(header(2, 1, 3, 5, 1, 4), pack), "service 5"},
        {"service index 0x100", concat(header(2, 1, 3, 0x100, 1, 4), pack), "service 256"},
        {"service command 0", concat(header(2, 1, 0, 1, 1, 4), pack), "Service command 0"},
        {"service command 4", concat(header(2, 1, 4, 1, 1, 4), pack), "Service command 4"},
    };
    uint32_t dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::instance().clear();
        EXPECT_TRUE(send_raw(c.bytes).empty());
        EXPECT_TRUE(logged(c.warn)) << LogCapture::instance().text();
        EXPECT_EQ(ble_->dropped, ++dropped);
        EXPECT_TRUE(system(BleSystemCommand::GetStatus).result);
    }
    EXPECT_TRUE(ble_fake::worker().sent.empty());
}

// Each service's Init registers it and is answered with its ready flag and error text; the device is
// Ready only once the fifth is.
TEST_F(BleService, ReadyOnlyAfterTheFifthServiceInit) {
    power_up();
    system(BleSystemCommand::Init);
    for (uint8_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(int{i});
        EXPECT_EQ(status().status, vexa_host::BleStatus::Reset);
        const auto id = static_cast<BleServiceId>(i);
        const Bytes answer = exchange(vexa_host::ble_service_request(
            id, BleServiceCommand::Init, vexa_host::encode_ble_pack(init_values(id))));
        EXPECT_EQ(answer, header(2, 2, 1, i, 1, 0));
    }
    EXPECT_EQ(status().status, vexa_host::BleStatus::Ready);
    ASSERT_EQ(ble_fake::worker().registered.size(), 5u);
    EXPECT_EQ(ble_fake::worker().registered[0].values[0], text_bytes("SN-0001"));
    EXPECT_TRUE(logged("Device Events - Ready"));
}

// An Enable before the services are all registered keeps its status when the last one is.
TEST_F(BleService, EnableBeforeTheLastServiceInitKeepsItsStatus) {
    power_up();
    system(BleSystemCommand::Init);
    for (uint8_t i = 0; i < 4; ++i) init_service(static_cast<BleServiceId>(i));
    system(BleSystemCommand::Enable);
    init_service(BleServiceId::DeviceEvents);
    EXPECT_EQ(status().status, vexa_host::BleStatus::Advertising);
}

TEST_F(BleService, InitWithSomeEntriesRegistersTheOthersWithTheirInitialValue) {
    power_up();
    system(BleSystemCommand::Init);
    EXPECT_TRUE(service(BleServiceId::NordicUart, BleServiceCommand::Init,
                        vexa_host::encode_ble_pack({{2, {9, 8, 7, 6}}, {0, {5}}}))
                    .result);
    EXPECT_TRUE(service(BleServiceId::DeviceInfo, BleServiceCommand::Init,
                        vexa_host::encode_ble_pack({{0, text_bytes("SN")}, {1, text_bytes("B2")}}))
                    .result);
    ASSERT_EQ(ble_fake::worker().registered.size(), 2u);
    const auto& uart = ble_fake::worker().registered[0].values;
    EXPECT_EQ(uart, (std::vector<Bytes>{{5}, Bytes(237, 0), {9, 8, 7, 6}}));
    const auto& info = ble_fake::worker().registered[1].values;
    EXPECT_EQ(info, (std::vector<Bytes>{text_bytes("SN"), text_bytes("B2"), {}}));
}

// Updates store values in any order and pass each to the peer; values the peer writes go to the host
// in ascending index order, and a Run with nothing modified sends the empty pack.
TEST_F(BleService, PacksRoundTripInAscendingOrder) {
    power_up();
    initialise();
    BleServiceObject* uart = object(BleServiceId::NordicUart);
    const uint16_t tx_handle = ble_service_get_characteristic(uart, 1)->handle;
    const uint16_t cnt_handle = ble_service_get_characteristic(uart, 2)->handle;
    const BleFrame update = service(BleServiceId::NordicUart, BleServiceCommand::Update,
                                    vexa_host::encode_ble_pack({{2, {1, 2}}, {1, {'h', 'i'}}}));
    EXPECT_TRUE(update.result);
    EXPECT_TRUE(update.data.empty());
    ASSERT_EQ(ble_fake::worker().sent.size(), 2u);
    EXPECT_EQ(ble_fake::worker().sent[0].handle, cnt_handle);
    EXPECT_EQ(ble_fake::worker().sent[0].value, (Bytes{1, 2}));
    EXPECT_EQ(ble_fake::worker().sent[1].handle, tx_handle);
    EXPECT_EQ(value_of(BleServiceId::NordicUart, 1), (Bytes{'h', 'i'}));

    // Two modified values, stored in reverse: one Update Request carries both, ascending.
    BleServiceObject* target = uart;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        ble_service_lock(target);
        const uint8_t cnt[] = {4};
        const uint8_t rx[20] = {0x55};
        ble_characteristic_set_data(ble_service_get_characteristic(target, 2), cnt, 1);
        ble_characteristic_set_data(ble_service_get_characteristic(target, 0), rx, 20);
        ble_service_unlock(target);
        ble_service_enqueue_run(target);
    }));
    run_for(kQuietMs);
    BleFrame request = decoded(frames_.back());
    EXPECT_EQ(request.source, BleSource::Service);
    EXPECT_EQ(request.type, BleFrameType::Request);
    EXPECT_EQ(request.command, 3);
    EXPECT_EQ(request.service_index, 2);
    Bytes rx(20, 0);
    rx[0] = 0x55;
    EXPECT_EQ(vexa_host::decode_ble_pack(request.data), (std::vector<BleCharValue>{{0, rx}, {2, {4}}}));

    const size_t seen = frames_.size();
    ASSERT_TRUE(vexa_sim::run_task([&] { ble_service_enqueue_run(target); }));
    run_for(kQuietMs);
    ASSERT_EQ(frames_.size(), seen + 1);
    EXPECT_EQ(frames_.back(), concat(header(2, 1, 3, 2, 1, 1), {0}));
}

TEST_F(BleService, PeerWriteReachesTheHostAndItsResponseAnswersIt) {
    power_up();
    initialise();
    const Bytes value(20, 0x31);
    peer_write(BleServiceId::NordicUart, 0, value);
    run_for(kQuietMs);
    EXPECT_EQ(frames_.back(), concat(header(2, 1, 3, 2, 1, 23), concat({1, 0, 20}, value)));

    const uint16_t rx_handle = ble_service_get_characteristic(object(BleServiceId::NordicUart), 0)->handle;
    BleFrame answer = vexa_host::ble_service_request(BleServiceId::NordicUart, BleServiceCommand::Update,
                                                     concat({1, 0, 20}, value));
    answer.type = BleFrameType::Response;
    EXPECT_TRUE(send_raw(vexa_host::encode_ble_frame(answer)).empty());
    EXPECT_EQ(ble_fake::worker().confirmed, (std::vector<std::pair<uint16_t, uint8_t>>{{rx_handle, 0}}));

    // The host refuses the next one: the write is answered with an error instead.
    peer_write(BleServiceId::NordicUart, 0, value);
    run_for(kQuietMs);
    answer.result = false;
    EXPECT_TRUE(send_raw(vexa_host::encode_ble_frame(answer)).empty());
    EXPECT_EQ(ble_fake::worker().rejected, std::vector<uint16_t>{rx_handle});
    EXPECT_EQ(ble_fake::worker().confirmed.size(), 1u);
}

// A value the worker could not pass to the peer whole fails the Update, with the reason as its text.
TEST_F(BleService, AnUpdateTheWorkerCannotSendIsAnsweredAsFailed) {
    power_up();
    initialise();
    ble_fake::worker().send_result = false;
    const BleFrame refused = service(BleServiceId::NordicUart, BleServiceCommand::Update,
                                     vexa_host::encode_ble_pack({{1, Bytes(30, 7)}}));
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.data, text_bytes("Failed to send Uart Tx"));
    ble_fake::worker().send_result = true;
    EXPECT_TRUE(service(BleServiceId::NordicUart, BleServiceCommand::Update,
                        vexa_host::encode_ble_pack({{1, Bytes(30, 8)}}))
                    .result);
}

// An Update Response answers the outstanding peer write only when its first entry is whole and holds
// the value the peer wrote: a truncated entry, another characteristic's, or a late answer carrying an
// earlier write's value confirms nothing and reads nothing past its data.
TEST_F(BleService, UpdateResponsesAnsweringNoWriteAreIgnored) {
    power_up();
    initialise();
    const Bytes earlier(20, 0x41), newer(20, 0x42);
    peer_write(BleServiceId::NordicUart, 0, earlier);
    run_for(kQuietMs);
    peer_write(BleServiceId::NordicUart, 0, newer);
    run_for(kQuietMs);
    const Bytes cases[] = {{},
                           {0},
                           {1},
                           {1, 0},
                           {1, 0, 0},
                           {1, 3, 1, 0},
                           {2, 7, 1, 0},
                           concat({1, 0, 20}, Bytes(newer.begin(), newer.begin() + 5)),
                           concat({1, 2, 20}, newer),
                           concat({1, 0, 20}, earlier)};
    for (const Bytes& data : cases) {
        SCOPED_TRACE(testing::PrintToString(data));
        LogCapture::instance().clear();
        BleFrame answer =
            vexa_host::ble_service_request(BleServiceId::NordicUart, BleServiceCommand::Update, data);
        answer.type = BleFrameType::Response;
        EXPECT_TRUE(send_raw(vexa_host::encode_ble_frame(answer)).empty());
        EXPECT_TRUE(logged("Nordic UART - update response answers no peer write"));
    }
    EXPECT_TRUE(ble_fake::worker().confirmed.empty());
    EXPECT_TRUE(ble_fake::worker().rejected.empty());

    BleFrame answer = vexa_host::ble_service_request(BleServiceId::NordicUart, BleServiceCommand::Update,
                                                     concat({1, 0, 20}, newer));
    answer.type = BleFrameType::Response;
    EXPECT_TRUE(send_raw(vexa_host::encode_ble_frame(answer)).empty());
    EXPECT_EQ(ble_fake::worker().confirmed.size(), 1u);
}

// Until a service's Init has registered it, each of its frames but an Init is dropped with a Warn and
// no answer, whatever its type and result, and a Run between them sends nothing (values stored then
// would have no capacity to keep them within a frame); after the Init the same frames are served.
TEST_F(BleService, ServiceFramesBeforeTheServiceInitAreDropped) {
    power_up();
    const Bytes info = vexa_host::encode_ble_pack({{0, Bytes(200, 'a')}, {1, Bytes(200, 'b')}});
    struct Case {
        const char* what;
        uint8_t type, command, result;
        Bytes data;
    };
    const Case cases[] = {
        {"Update Request", 1, 3, 1, info},  {"Update Request, result 0", 1, 3, 0, info},
        {"Update Response", 2, 3, 1, info}, {"Update Response, result 0", 2, 3, 0, info},
        {"Run Request", 1, 2, 1, {}},       {"Run Response", 2, 2, 1, {}},
    };
    auto send_all = [&](bool initialised) -> std::vector<Bytes> {
        std::vector<Bytes> answers;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            LogCapture::instance().clear();
            const Bytes frame = concat(
                header(2, c.type, c.command, 0, c.result, static_cast<uint32_t>(c.data.size())), c.data);
            for (Bytes& answer : send_raw(frame)) answers.push_back(std::move(answer));
            EXPECT_EQ(logged("Device Information - command"), !initialised) << LogCapture::instance().text();
            EXPECT_TRUE(
                vexa_sim::run_task([&] { ble_service_enqueue_run(object(BleServiceId::DeviceInfo)); }));
            run_for(kQuietMs);
        }
        return answers;
    };
    // Before the system Init and after it, before the service's.
    EXPECT_TRUE(send_all(false).empty());
    system(BleSystemCommand::Init);
    EXPECT_TRUE(send_all(false).empty());
    EXPECT_TRUE(ble_fake::worker().sent.empty());
    EXPECT_EQ(value_of(BleServiceId::DeviceInfo, 0), Bytes{});

    ASSERT_TRUE(init_service(BleServiceId::DeviceInfo).result);
    EXPECT_EQ(value_of(BleServiceId::DeviceInfo, 0), text_bytes("SN-0001"));
    // Served now: the Update Requests are answered (refused: 200 bytes exceed the first value's 7),
    // and each Run sends its empty pack.
    const std::vector<Bytes> answers = send_all(true);
    EXPECT_FALSE(answers.empty());
    for (const Bytes& answer : answers) EXPECT_EQ(answer[0], 2);
}

// The service objects come after the channel opens; a service frame before them is dropped, not
// followed into a missing object.
TEST_F(BleService, ServiceFrameBeforeTheObjectsExistIsDropped) {
    power_up();
    Ble starting = *ble_;
    std::fill(std::begin(starting.services), std::end(starting.services), nullptr);
    starting.dropped = 0;
    const Bytes frame = concat(header(2, 1, 3, 1, 1, 4), {1, 0, 1, 50});
    ASSERT_TRUE(
        vexa_sim::run_task([&] { ble_backend_intercom_rx_callback(frame.data(), frame.size(), &starting); }));
    EXPECT_EQ(starting.dropped, 1u);
    EXPECT_TRUE(logged("Frame for service 1 before start dropped"));
}

// A Run sent while the host's next frame for the same service comes in: the Update Request the host
// gets is the device's, whole, never the host's own frame or freed memory (the receive thread copies
// host frames into the service's input slot while the Run waits for the wire).
TEST_F(BleService, RunWhileReceivingSendsItsOwnFrame) {
    power_up();
    initialise();
    BleServiceObject* uart = object(BleServiceId::NordicUart);
    // Larger each time, so that the input slot grows while a Run may be waiting to send.
    std::vector<Bytes> host_frames;
    for (uint8_t i = 0; i < 12; ++i) {
        const Bytes tx(static_cast<size_t>(200 + 3 * i), static_cast<uint8_t>(0xC0 + i));
        host_frames.push_back(vexa_host::encode_ble_frame(
            vexa_host::ble_service_request(BleServiceId::NordicUart, BleServiceCommand::Update,
                                           vexa_host::encode_ble_pack({{1, tx}, {2, {i}}}))));
    }
    bool writing = true;
    vexa_sim::spawn("peer", [&] {
        uint8_t i = 0;
        while (writing) {
            const Bytes value(237, i++);
            ble_service_lock(uart);
            ble_characteristic_set_data(ble_service_get_characteristic(uart, 0), value.data(),
                                        static_cast<uint8_t>(value.size()));
            ble_service_unlock(uart);
            ble_service_enqueue_run(uart);
            ble_service_enqueue_run(uart);
            vexa_delay_ms(1);
        }
    });
    const size_t seen = frames_.size();
    for (const Bytes& frame : host_frames) {
        EXPECT_EQ(host_.link.send(ChannelId::Ble, frame), frame.size());
        run_for(2);
    }
    writing = false;
    run_for(kQuietMs);
    size_t requests = 0, responses = 0;
    for (size_t i = seen; i < frames_.size(); ++i) {
        const BleFrame frame = decoded(frames_[i]);
        ASSERT_EQ(frame.source, BleSource::Service);
        if (frame.type == BleFrameType::Response) {
            ++responses;
            EXPECT_TRUE(frame.result);
            continue;
        }
        ++requests;
        // The device's own pack: nothing, or the peer's value at index 0 only.
        auto pack = vexa_host::decode_ble_pack(frame.data);
        ASSERT_TRUE(pack) << testing::PrintToString(frames_[i]);
        for (const BleCharValue& value : *pack) {
            EXPECT_EQ(value.index, 0);
            ASSERT_EQ(value.value.size(), 237u);
            EXPECT_EQ(value.value, Bytes(237, value.value[0]));
        }
    }
    EXPECT_EQ(responses, host_frames.size());
    EXPECT_GT(requests, host_frames.size());
}

// Capacities: the table's sizes, or the first value's for a characteristic the table does not size.
// A pack outside them is refused whole with result 0 and a reason, and nothing of it is stored.
TEST_F(BleService, PacksOutsideTheLimitsAreRefusedWhole) {
    power_up();
    system(BleSystemCommand::Init);
    ASSERT_TRUE(service(BleServiceId::DeviceInfo, BleServiceCommand::Init,
                        vexa_host::encode_ble_pack({{0, Bytes(10, 'a')}}))
                    .result);
    init_service(BleServiceId::Battery);
    struct Case {
        const char* what;
        BleServiceId id;
        Bytes data;
        bool accepted;
        const char* text;
    };
    const Case cases[] = {
        {"the first value's size",
         BleServiceId::DeviceInfo,
         {1, 0, 10, 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'},
         true,
         ""},
        {"shorter", BleServiceId::DeviceInfo, {1, 0, 1, 'c'}, true, ""},
        {"longer than the first value", BleServiceId::DeviceInfo, concat({1, 0, 11}, Bytes(11, 'd')), false,
         "Invalid data"},
        {"empty data", BleServiceId::DeviceInfo, {}, false, "Empty data"},
        {"an entry of 0 bytes", BleServiceId::DeviceInfo, {1, 0, 0}, false, "Invalid data"},
        {"an index outside the service", BleServiceId::DeviceInfo, {1, 3, 1, 'e'}, false, "Invalid data"},
        {"a count past the data", BleServiceId::DeviceInfo, {2, 0, 1, 'f'}, false, "Invalid data"},
        {"a value past the data", BleServiceId::DeviceInfo, {1, 0, 5, 'g'}, false, "Invalid data"},
        {"an entry header past the data", BleServiceId::DeviceInfo, {1, 0}, false, "Invalid data"},
        {"a later bad entry refuses the earlier",
         BleServiceId::DeviceInfo,
         {2, 0, 1, 'h', 1, 0},
         false,
         "Invalid data"},
        {"a first value fixing the capacity within the pack", BleServiceId::DeviceInfo,
         concat(concat({2, 2, 2, 'i', 'i'}, {2, 3}), {'j', 'j', 'j'}), false, "Invalid data"},
        {"Battery Level of 2 bytes", BleServiceId::Battery, {1, 0, 2, 1, 2}, false, "Invalid data"},
        {"Battery Status of 3 bytes", BleServiceId::Battery, {1, 1, 3, 1, 2, 3}, true, "Invalid data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes info_before = value_of(BleServiceId::DeviceInfo, 0);
        const size_t sent_before = ble_fake::worker().sent.size();
        const BleFrame answer = service(c.id, BleServiceCommand::Update, c.data);
        EXPECT_EQ(answer.result, c.accepted);
        EXPECT_EQ(answer.command, 3);
        EXPECT_EQ(answer.data, text_bytes(c.text));
        if (!c.accepted) {
            EXPECT_EQ(value_of(BleServiceId::DeviceInfo, 0), info_before);
            EXPECT_EQ(ble_fake::worker().sent.size(), sent_before);
            EXPECT_EQ(ble_service_get_characteristic(object(BleServiceId::DeviceInfo), 2)->data, nullptr);
        }
    }
    // A bad Init pack registers nothing.
    const BleFrame init = service(BleServiceId::Hm10Uart, BleServiceCommand::Init, {1, 0, 101});
    EXPECT_FALSE(init.result);
    EXPECT_EQ(init.data, text_bytes("Invalid init data"));
    const BleFrame empty = service(BleServiceId::Hm10Uart, BleServiceCommand::Init, {});
    EXPECT_EQ(empty.data, text_bytes("Empty init data"));
    EXPECT_EQ(ble_fake::worker().registered.size(), 2u);
}

// A host frame with result 0 is recorded as the service's error and not answered; the next good Init
// carries the text.
TEST_F(BleService, FailedInitGetsNoReplyAndTheNextCarriesItsText) {
    power_up();
    system(BleSystemCommand::Init);
    BleFrame failed =
        vexa_host::ble_service_request(BleServiceId::Battery, BleServiceCommand::Init,
                                       vexa_host::encode_ble_pack(init_values(BleServiceId::Battery)));
    failed.result = false;
    EXPECT_TRUE(send_raw(vexa_host::encode_ble_frame(failed)).empty());
    EXPECT_TRUE(ble_fake::worker().registered.empty());
    const BleFrame good = init_service(BleServiceId::Battery);
    EXPECT_TRUE(good.result);
    EXPECT_EQ(good.data, text_bytes("Error, frame_type: 1, cmd: 1,"));

    // A second Init of the registered service brings new values, as an Update would.
    const BleFrame again =
        service(BleServiceId::Battery, BleServiceCommand::Init, vexa_host::encode_ble_pack({{0, {42}}}));
    EXPECT_TRUE(again.result);
    EXPECT_EQ(ble_fake::worker().registered.size(), 1u);
    ASSERT_EQ(ble_fake::worker().sent.size(), 1u);
    EXPECT_EQ(ble_fake::worker().sent[0].value, Bytes{42});

    ble_fake::worker().register_result = false;
    const BleFrame refused = init_service(BleServiceId::Hm10Uart);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.data, text_bytes("Failed to register service"));
}

// Connection reports reach the host as SetStatus requests built by the service thread.
TEST_F(BleService, ConnectionReportsSendSetStatus) {
    power_up();
    initialise();
    system(BleSystemCommand::Enable);
    const std::string address = "C0:FF:EE:00:11:22";
    Bytes text = text_bytes(address);
    text.resize(18, 0);
    report(true, address);
    run_for(kQuietMs);
    EXPECT_EQ(frames_.back(), concat(header(1, 1, 5, 0, 1, 19), concat({5}, text)));
    EXPECT_EQ(status().address_text(), address);
    EXPECT_EQ(status().status, vexa_host::BleStatus::Connected);
    // An Enable while connected keeps Connected.
    EXPECT_EQ(system(BleSystemCommand::Enable).data, Bytes{5});

    ble_fake::worker().pairing = true;
    const size_t seen = frames_.size();
    report(false, "");
    run_for(kQuietMs);
    ASSERT_EQ(frames_.size(), seen + 1);
    EXPECT_EQ(frames_.back(), concat(header(1, 1, 5, 0, 1, 19), concat({4}, Bytes(18, 0))));
    const vexa_host::BleState after = status();
    EXPECT_EQ(after.status, vexa_host::BleStatus::Connectable);
    EXPECT_EQ(after.address, (std::array<uint8_t, 18>{}));

    // A report of the link the worker dropped at Disable leaves the status Ready.
    system(BleSystemCommand::Disable);
    report(false, "");
    run_for(kQuietMs);
    EXPECT_EQ(status().status, vexa_host::BleStatus::Ready);
}

// With a service's lock held, Runs fill the queue; a host frame that then finds no room is given up,
// and the service takes its next frame once free again.
TEST_F(BleService, AFrameThatCannotBeQueuedIsReleased) {
    power_up();
    initialise();
    BleServiceObject* uart = object(BleServiceId::NordicUart);
    bool holding = true;
    vexa_sim::spawn("holder", [&] {
        ble_service_lock(uart);
        for (int i = 0; i < 1 + int{BLE_SERVICE_QUEUE_DEPTH}; ++i) ble_service_enqueue_run(uart);
        while (holding) vexa_delay_ms(10);
        ble_service_unlock(uart);
    });
    run_for(50);
    LogCapture::instance().clear();
    const uint32_t lost = ble_->lost;
    EXPECT_TRUE(send_raw(vexa_host::encode_ble_frame(vexa_host::ble_service_request(
                             BleServiceId::Battery, BleServiceCommand::Update, {1, 0, 1, 50})))
                    .empty());
    EXPECT_TRUE(logged("Channel Ble: frame for service 1 lost, no free slot in 20 ms"));
    EXPECT_EQ(ble_->lost, lost + 1);
    holding = false;
    run_for(kQuietMs);
    EXPECT_TRUE(service(BleServiceId::Battery, BleServiceCommand::Update, {1, 0, 1, 60}).result);
    EXPECT_EQ(value_of(BleServiceId::Battery, 0), Bytes{60});
}

// The receive callback runs on the link's receive thread: while "BleSrv" is held by a long Update,
// every frame is taken into a free slot at once or dropped, counted and named in a Warn after at most
// 20 ms; the frames taken are all answered once the service thread is free.
TEST_F(BleService, ReceiveCallbackTakesOrDropsAFrameWithin20Ms) {
    power_up();
    initialise();
    ble_fake::worker().send_delay_ms = 2000;
    const size_t seen = frames_.size();
    const Bytes long_update = vexa_host::encode_ble_frame(
        vexa_host::ble_service_request(BleServiceId::NordicUart, BleServiceCommand::Update,
                                       vexa_host::encode_ble_pack({{1, Bytes(237, 7)}})));
    ASSERT_EQ(host_.link.send(ChannelId::Ble, long_update), long_update.size());
    ASSERT_TRUE(run_until([] { return !ble_fake::worker().sent.empty(); }, 1000));
    const Bytes get_status =
        vexa_host::encode_ble_frame(vexa_host::ble_system_request(BleSystemCommand::GetStatus));
    const Bytes battery = vexa_host::encode_ble_frame(
        vexa_host::ble_service_request(BleServiceId::Battery, BleServiceCommand::Update, {1, 0, 1, 50}));
    const Bytes uart = vexa_host::encode_ble_frame(
        vexa_host::ble_service_request(BleServiceId::NordicUart, BleServiceCommand::Update,
                                       vexa_host::encode_ble_pack({{2, {1, 2, 3, 4}}})));
    struct Case {
        const char* what;
        const Bytes& frame;
        bool taken;
        const char* warn;
    };
    const Case cases[] = {
        {"system frame 1", get_status, true, nullptr},
        {"system frame 2", get_status, true, nullptr},
        {"system frame 3", get_status, true, nullptr},
        {"system frame 4", get_status, true, nullptr},
        {"system frame 5: every slot taken", get_status, false,
         "Channel Ble: system command 4 lost, no free slot in 20 ms"},
        {"a frame for another service", battery, true, nullptr},
        {"its second: the service's slot taken", battery, false,
         "Channel Ble: frame for service 1 lost, no free slot in 20 ms"},
        {"a frame for the busy service: its slot is free again", uart, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::instance().clear();
        const uint32_t lost = ble_->lost;
        uint32_t spent = 0;
        ASSERT_TRUE(vexa_sim::run_task([&] {
            const uint32_t start = vexa_get_tick();
            ble_backend_intercom_rx_callback(c.frame.data(), c.frame.size(), ble_);
            spent = vexa_get_tick() - start;
        }));
        EXPECT_LE(spent, 21u);
        EXPECT_EQ(ble_->lost, lost + (c.taken ? 0 : 1));
        if (c.warn != nullptr) {
            EXPECT_TRUE(logged(c.warn)) << LogCapture::instance().text();
        }
    }
    // The Update, four GetStatus, the Battery Update and the second Nordic UART Update.
    ASSERT_TRUE(run_until([&] { return frames_.size() >= seen + 7; }, 10000));
    run_for(kQuietMs);
    size_t system_replies = 0, service_replies = 0;
    for (size_t i = seen; i < frames_.size(); ++i) {
        const BleFrame frame = decoded(frames_[i]);
        EXPECT_EQ(frame.type, BleFrameType::Response);
        EXPECT_TRUE(frame.result);
        ++(frame.source == BleSource::System ? system_replies : service_replies);
    }
    EXPECT_EQ(system_replies, 4u);
    EXPECT_EQ(service_replies, 3u);
}

using BleCharacteristicDeathTest = BleService;

// The worker's and the framework's contract with a characteristic and with a service's.
TEST_F(BleCharacteristicDeathTest, BrokenContractsCrash) {
    power_up();
    initialise();
    BleServiceObject* battery = object(BleServiceId::Battery);
    BleCharacteristicObject* level = ble_service_get_characteristic(battery, 0);
    struct Case {
        const char* what;
        std::function<void()> body;
    };
    const uint8_t two[2] = {1, 2};
    const Case cases[] = {
        {"a second value handle", [&] { ble_characteristic_set_handle(level, 99); }},
        {"a second descriptor handle", [&] { ble_characteristic_set_cccd_handle(level, 99); }},
        {"a value above the capacity", [&] { ble_characteristic_set_data(level, two, 2); }},
        {"an empty value", [&] { ble_characteristic_set_data(level, two, 0); }},
        {"an index past the service's two", [&] { ble_service_get_characteristic(battery, 2); }},
        {"an index that is 0 in its low byte", [&] { ble_service_get_characteristic(battery, 256); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                LogCapture::instance().echo(true);
                vexa_sim::run_task(c.body);
            },
            vexa_test::halted(), "vexa_check failed");
    }
}

}  // namespace
