// The BLE peripheral as the host and a phone meet it: the host initialises the five services and
// enables advertising, the phone finds the device, writes to it, subscribes and receives a long value,
// pairs and reconnects after the device has rebooted on the same state folder; then the host forgets the
// bond and disables BLE, and the heap is back where it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../wifi_board.h"
#include "ble.h"
#include "ble_host_init_values.h"
#include "ble_i.h"
#include "ble_worker_i.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/record.h"
#include "core/thread.h"
#include "core_test_support.h"
#include "intercom_host_ble.h"
#include "intercom_test_board.h"
#include "nvm.h"
#include "nvm_service_start.h"
#include "primitive_test_support.h"
#include "protocol_doc_frames.h"
#include "rsi_bt_common_apis.h"
#include "vexa_board.h"
#include "vexa_chip_costs.h"
#include "vexa_nwp.h"
#include "vexa_nwp_ble.h"
#include "vexa_sim.h"
#include "wifi.h"

namespace {

namespace ble = vexa_nwp::ble;
using vexa_host::BleCharValue;
using vexa_host::BleFrame;
using vexa_host::BleFrameType;
using vexa_host::BleServiceCommand;
using vexa_host::BleServiceId;
using vexa_host::BleSource;
using vexa_host::BleStatus;
using vexa_host::BleSystemCommand;
using vexa_host::ChannelId;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAnswerMs = 1000;

std::atomic<bool> nvm_open{false};

using ble_host_test::text_bytes;

Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 3 * i);
    return bytes;
}

using ble_host_test::init_values;

ble::CentralConfig phone_config() {
    ble::CentralConfig config;
    config.identity = {0x61, 0x22, 0x33, 0x44, 0x55, 0xC6};
    config.use_rpa = true;
    config.irk = ble::Key{0x71, 0x72, 0x73, 0x74};
    config.mtu = 23;
    return config;
}

std::string text_of(const ble::Address& address) {
    uint8_t text[18];
    rsi_6byte_dev_address_to_ascii(text, address.data());
    return reinterpret_cast<const char*>(text);
}

// One folder per test, shared by the death test's child and its parent: named after the parent.
std::string state_dir() {
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const std::string dir = "/tmp/vexa-ble-e2e-" + std::to_string(child ? getppid() : getpid());
    mkdir(dir.c_str(), 0755);
    return dir;
}

class BleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override {
        if (GTEST_FLAG_GET(internal_run_death_test).empty()) std::filesystem::remove_all(state_dir());
    }

    // The board over the state folder with the services the BLE peripheral needs, as the boot tables
    // start them, and the host synced on channel Ble.
    void power_up() {
        std::string error;
        ASSERT_TRUE(vexa_board::state_open(state_dir(), error)) << error;
        ASSERT_TRUE(vexa_board::state_map_images(error)) << error;
        host_.link.open_channel(ChannelId::Ble, [this](std::span<const uint8_t> payload) {
            if (auto frame = vexa_host::decode_ble_frame(payload)) frames_.push_back(*frame);
        });
        intercom_test::boot_board();
        ASSERT_TRUE(vexa_sim::run_task([] {
            wifi_board::start([](const void*, void*) {}, nullptr);
            intercom_test::start_service("BleSrv", 4096, ble_srv);
            nvm_test::start_hook_thread(1024, &nvm_open);
            core_test::start_reaper();
        }));
        host_.attach(vexa_sim::now_ms());
        ASSERT_TRUE(run_until([this] { return host_.link.peer_ready(ChannelId::Ble); }, 3000));
        ASSERT_TRUE(vexa_sim::run_task([this] { ble_ = static_cast<Ble*>(vexa_record_open(RECORD_BLE)); }));
        // The host's Init follows at once: the network processor and the store are still starting.
        EXPECT_FALSE(nvm_open.load());
    }

    bool run_until(const std::function<bool()>& done, uint32_t timeout_ms = kAnswerMs) {
        return intercom_test::run_until(host_, done, timeout_ms);
    }
    void run_for(uint32_t ms) { intercom_test::run_for(host_, ms); }

    // The next frame the device sends that matches, waiting for it.
    std::optional<BleFrame> next(const std::function<bool(const BleFrame&)>& match,
                                 uint32_t timeout_ms = kAnswerMs) {
        std::optional<BleFrame> found;
        run_until(
            [&] {
                for (size_t i = 0; i < frames_.size(); ++i) {
                    if (!match(frames_[i])) continue;
                    found = frames_[i];
                    frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(i));
                    return true;
                }
                return false;
            },
            timeout_ms);
        return found;
    }
    BleFrame answer(const BleFrame& request, uint32_t timeout_ms = kAnswerMs) {
        EXPECT_TRUE(channel().send(request));
        const uint8_t command = request.command;
        const BleSource source = request.source;
        auto reply = next(
            [&](const BleFrame& f) {
                return f.type == BleFrameType::Response && f.command == command && f.source == source;
            },
            timeout_ms);
        EXPECT_TRUE(reply) << "command " << int{command};
        return reply.value_or(BleFrame{});
    }
    BleFrame system(BleSystemCommand command) { return answer(vexa_host::ble_system_request(command)); }
    vexa_host::BleState status() {
        auto state = vexa_host::decode_ble_state(system(BleSystemCommand::GetStatus).data);
        EXPECT_TRUE(state);
        return state.value_or(vexa_host::BleState{});
    }
    // The device's SetStatus request.
    std::optional<vexa_host::BleState> set_status(uint32_t timeout_ms = kAnswerMs) {
        auto frame = next(
            [](const BleFrame& f) {
                return f.source == BleSource::System && f.type == BleFrameType::Request &&
                       f.command == static_cast<uint8_t>(BleSystemCommand::SetStatus);
            },
            timeout_ms);
        if (!frame) return std::nullopt;
        return vexa_host::decode_ble_state(frame->data);
    }
    // The device's Update Request for a service, carrying what the peer wrote.
    std::optional<std::vector<BleCharValue>> update_request(BleServiceId service) {
        auto frame = next([service](const BleFrame& f) {
            return f.source == BleSource::Service && f.type == BleFrameType::Request &&
                   f.command == static_cast<uint8_t>(BleServiceCommand::Update) &&
                   f.service_index == static_cast<uint16_t>(service);
        });
        if (!frame) return std::nullopt;
        return vexa_host::decode_ble_pack(frame->data);
    }
    void initialise() {
        // The first Init after power-on waits for the NVM service, behind the network processor's start.
        ASSERT_TRUE(answer(vexa_host::ble_system_request(BleSystemCommand::Init), 5000).result);
        for (uint8_t i = 0; i < 5; ++i) {
            const auto id = static_cast<BleServiceId>(i);
            const BleFrame reply = answer(vexa_host::ble_service_request(
                id, BleServiceCommand::Init, vexa_host::encode_ble_pack(init_values(id))));
            ASSERT_TRUE(reply.result) << int{i};
        }
        EXPECT_EQ(BleStatus::Ready, status().status);
    }
    size_t free_heap() {
        size_t free = 0;
        vexa_sim::run_task([&] { free = memmgr_get_free_heap(); });
        return free;
    }
    std::optional<size_t> bond_size() {
        static bool exists;
        static size_t size;
        vexa_sim::run_task([] {
            Nvm* nvm = static_cast<Nvm*>(vexa_record_open("nvm"));
            exists = nvm_exists(nvm, 0x10001, &size);
            vexa_record_close("nvm");
        });
        return exists ? std::optional<size_t>(size) : std::nullopt;
    }
    uint16_t handle_of(BleServiceId service, uint8_t index) {
        return ble_service_get_characteristic(ble_->services[static_cast<uint8_t>(service)], index)->handle;
    }
    uint16_t cccd_of(BleServiceId service, uint8_t index) {
        return ble_service_get_characteristic(ble_->services[static_cast<uint8_t>(service)], index)
            ->cccd_handle;
    }
    bool wait_central(ble::CentralId id, ble::Seen kind, size_t count = 1, uint32_t timeout_ms = kAnswerMs) {
        return run_until([&] { return ble::central_log_of(id, kind).size() >= count; }, timeout_ms);
    }
    vexa_host::BleChannel& channel() { return channel_; }

    // On the chip's timing: the host's set-up, advertising, and a phone (30 ms interval, MTU 23)
    // connected.
    void connect_phone_on_chip(ble::CentralId* phone) {
        vexa_chip::set_timing(vexa_chip::Timing::Chip);
        power_up();
        initialise();
        ASSERT_TRUE(system(BleSystemCommand::Enable).result);
        *phone = ble::add_central(phone_config());
        ASSERT_EQ(24, ble::central_config(*phone).interval);
        ASSERT_TRUE(ble::connect(*phone));
        ASSERT_TRUE(run_until([&] { return ble::central_state(*phone).connected; }));
    }

    // Phase 1: the host sets the peripheral up; the phone writes, receives, pairs and leaves.
    void first_boot() {
        power_up();
        initialise();
        const BleFrame enabled = system(BleSystemCommand::Enable);
        ASSERT_TRUE(enabled.result);
        ASSERT_EQ(Bytes{static_cast<uint8_t>(BleStatus::Advertising)}, enabled.data);

        ble::CentralId phone = ble::add_central(phone_config());
        auto advert = ble::scan(phone);
        ASSERT_TRUE(advert);
        const Bytes expected = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF, 0xFF, 0xFF, 0x03, 0x02,
                                0x8A, 0x30, 0x09, 0x09, 'V',  'A',  'X',  'O',  ' ',  'R',  'i',  'm'};
        EXPECT_EQ(expected, advert->data);
        ASSERT_TRUE(ble::connect(phone));
        ASSERT_TRUE(run_until([&] { return ble::central_state(phone).connected; }));
        run_for(50);

        // The services' UUIDs as the phone discovers them, in written order once ATT's byte order is undone.
        const Bytes nordic = {0x6e, 0x40, 0x00, 0x01, 0xb5, 0xa3, 0xf3, 0x93,
                              0xe0, 0xa9, 0xe5, 0x0e, 0x24, 0xdc, 0xca, 0x9e};
        std::vector<Bytes> services;
        for (const auto& a : ble::discover(phone)) {
            if (a.type == Bytes{0x00, 0x28}) services.emplace_back(a.value.rbegin(), a.value.rend());
        }
        EXPECT_NE(std::find(services.begin(), services.end(), nordic), services.end());

        // A peer write reaches the host, and the phone is answered once the host has confirmed it.
        const uint16_t rx = handle_of(BleServiceId::NordicUart, 0);
        const Bytes written = pattern(20, 1);
        ASSERT_TRUE(ble::write_request(phone, rx, written));
        auto pack = update_request(BleServiceId::NordicUart);
        ASSERT_TRUE(pack);
        EXPECT_EQ((std::vector<BleCharValue>{{0, written}}), *pack);
        run_for(200);
        EXPECT_TRUE(ble::central_log_of(phone, ble::Seen::WriteResponse).empty());
        BleFrame confirmation = vexa_host::ble_service_request(
            BleServiceId::NordicUart, BleServiceCommand::Update, vexa_host::encode_ble_pack({{0, written}}));
        confirmation.type = BleFrameType::Response;
        ASSERT_TRUE(channel().send(confirmation));
        ASSERT_TRUE(wait_central(phone, ble::Seen::WriteResponse));

        // Subscribed to Uart Tx at the default MTU of 23, without an exchange, a 237-byte value from the
        // host arrives whole as confirmed indications of 20 bytes.
        ASSERT_TRUE(ble::subscribe(phone, cccd_of(BleServiceId::NordicUart, 1), 0x0002));
        ASSERT_TRUE(wait_central(phone, ble::Seen::WriteResponse, 2));
        const Bytes long_value = pattern(237, 7);
        const BleFrame updated =
            answer(vexa_host::ble_service_request(BleServiceId::NordicUart, BleServiceCommand::Update,
                                                  vexa_host::encode_ble_pack({{1, long_value}})));
        EXPECT_TRUE(updated.result);
        Bytes received;
        for (const auto& e : ble::central_log_of(phone, ble::Seen::Indication)) {
            received.insert(received.end(), e.bytes.begin(), e.bytes.end());
        }
        EXPECT_EQ(long_value, received);
        EXPECT_EQ(12u, ble::central_log_of(phone, ble::Seen::Confirmed).size());

        // Just Works: the host hears of the phone once the bond is stored.
        const std::string address = text_of(ble::central_state(phone).address);
        ASSERT_TRUE(ble::pair(phone));
        auto connected = set_status(2000);
        ASSERT_TRUE(connected);
        EXPECT_EQ(BleStatus::Connected, connected->status);
        EXPECT_EQ(address, connected->address_text());
        EXPECT_EQ(std::optional<size_t>(116), bond_size());

        ASSERT_TRUE(ble::disconnect(phone));
        auto left = set_status();
        ASSERT_TRUE(left);
        EXPECT_EQ(BleStatus::Connectable, left->status);
        EXPECT_EQ((std::array<uint8_t, 18>{}), left->address);
        EXPECT_TRUE(ble::violations().empty());

        const ble::Bond kept = *ble::central_state(phone).bond;
        std::ofstream(state_dir() + "/central_bond", std::ios::binary)
            .write(reinterpret_cast<const char*>(&kept), sizeof kept);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }

    intercom_test::Host host_;
    vexa_host::BleChannel channel_{host_.link, [](const BleFrame&) {}};
    std::vector<BleFrame> frames_;
    Ble* ble_ = nullptr;
};

TEST_F(BleEndToEnd, APhoneBondsAndReconnectsAfterARebootUntilTheHostForgetsIt) {
    EXPECT_EXIT(first_boot(), ::testing::ExitedWithCode(0), "");

    // Phase 2: the same state folder after a reboot.
    power_up();
    ble::Bond kept{};
    std::ifstream(state_dir() + "/central_bond", std::ios::binary)
        .read(reinterpret_cast<char*>(&kept), sizeof kept);
    ble::CentralId phone = ble::add_central(phone_config());
    ble::set_bond(phone, kept);
    initialise();
    const size_t baseline = free_heap();

    const BleFrame enabled = system(BleSystemCommand::Enable);
    ASSERT_EQ(Bytes{static_cast<uint8_t>(BleStatus::Connectable)}, enabled.data);
    ble::new_private_address(phone);
    ASSERT_TRUE(ble::connect(phone));
    ASSERT_TRUE(run_until([&] { return ble::central_state(phone).connected; }));
    run_for(50);
    ASSERT_TRUE(ble::encrypt(phone, ble::KeyChoice::Stored));
    auto connected = set_status();
    ASSERT_TRUE(connected);
    EXPECT_EQ(BleStatus::Connected, connected->status);
    EXPECT_EQ(text_of(phone_config().identity), connected->address_text());
    EXPECT_TRUE(ble::central_state(phone).encrypted);
    EXPECT_EQ(BleStatus::Connected, status().status);

    EXPECT_TRUE(system(BleSystemCommand::ForgetPairing).result);
    EXPECT_FALSE(bond_size());
    ASSERT_TRUE(ble::disconnect(phone));
    auto left = set_status();
    ASSERT_TRUE(left);
    EXPECT_EQ(BleStatus::Advertising, left->status);
    EXPECT_EQ(0, ble::advertising().filter_type) << "open to everyone again";

    EXPECT_TRUE(system(BleSystemCommand::Disable).result);
    EXPECT_EQ(VexaThreadStateStopped, vexa_thread_get_state(ble_worker_instance->thread));
    EXPECT_FALSE(ble::advertising().on);
    run_for(100);
    EXPECT_EQ(baseline, free_heap());
    EXPECT_TRUE(ble::violations().empty());
}

}  // namespace

namespace {

// A phone at a 30 ms connection interval and MTU 23 takes a 237-byte value as twelve confirmed
// indications, one a connection event, while "BleSrv" waits for each; system frames and another
// service's Update sent meanwhile wait in their slots and are all answered afterwards.
TEST_F(BleEndToEnd, ALongIndicatedUpdateLosesNoFrameQueuedMeanwhile) {
    ble::CentralId phone{};
    ASSERT_NO_FATAL_FAILURE(connect_phone_on_chip(&phone));
    ASSERT_TRUE(ble::subscribe(phone, cccd_of(BleServiceId::NordicUart, 1), 0x0002));
    ASSERT_TRUE(wait_central(phone, ble::Seen::WriteResponse));

    const Bytes long_value = pattern(237, 9);
    const uint64_t sent_ms = vexa_sim::now_ms();
    ASSERT_TRUE(channel().send(vexa_host::ble_service_request(
        BleServiceId::NordicUart, BleServiceCommand::Update, vexa_host::encode_ble_pack({{1, long_value}}))));
    run_for(40);
    std::vector<BleFrame> requests = {
        vexa_host::ble_system_request(BleSystemCommand::GetStatus),
        vexa_host::ble_system_request(BleSystemCommand::SetDeviceName,
                                      text_bytes(std::string("Phone desk") + '\0')),
        vexa_host::ble_system_request(BleSystemCommand::GetStatus),
        vexa_host::ble_system_request(BleSystemCommand::GetStatus),
        vexa_host::ble_service_request(BleServiceId::Battery, BleServiceCommand::Update,
                                       vexa_host::encode_ble_pack({{0, {55}}})),
    };
    for (const BleFrame& request : requests) {
        ASSERT_TRUE(channel().send(request));
        run_for(5);
    }
    auto updated = next(
        [](const BleFrame& f) {
            return f.source == BleSource::Service && f.type == BleFrameType::Response &&
                   f.service_index == static_cast<uint16_t>(BleServiceId::NordicUart);
        },
        5000);
    ASSERT_TRUE(updated);
    EXPECT_TRUE(updated->result);
    // Twelve connection events at least: far longer than any one frame may hold the receive thread.
    EXPECT_GE(vexa_sim::now_ms() - sent_ms, 12u * 30u);
    for (const BleFrame& request : requests) {
        auto reply = next([&](const BleFrame& f) {
            return f.type == BleFrameType::Response && f.source == request.source &&
                   f.command == request.command && f.service_index == request.service_index;
        });
        ASSERT_TRUE(reply) << "command " << int{request.command};
        EXPECT_TRUE(reply->result);
    }
    EXPECT_EQ(0u, ble_->lost);
    EXPECT_EQ("Phone desk", ble::local_name());
    Bytes received;
    for (const auto& e : ble::central_log_of(phone, ble::Seen::Indication))
        received.insert(received.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(long_value, received);
    EXPECT_TRUE(ble::violations().empty());
}

// The protocol document's Ble examples on the booted board, as a driver written from the document meets
// them: GetStatus before Init is answered (result 0, Reset), the example system Init, Battery's Init with
// its pack and NordicUart's Update are each answered with result 1 and no error text, the Update's value
// reaches a subscribed phone, and a phone's write of "Hi" comes to the host as the example frame.
TEST_F(BleEndToEnd, TheProtocolDocumentsExampleFramesAreAnsweredAsItSays) {
    power_up();
    const BleFrame early = system(BleSystemCommand::GetStatus);
    EXPECT_FALSE(early.result);
    const auto early_state = vexa_host::decode_ble_state(early.data);
    ASSERT_TRUE(early_state);
    EXPECT_EQ(BleStatus::Reset, early_state->status);
    EXPECT_EQ((std::array<uint8_t, 18>{}), early_state->address);

    // The document's bytes as they stand, answered by the Response of their command.
    const auto send_example = [this](const std::string& title, BleSource source, uint8_t command) {
        EXPECT_TRUE(
            host_.link.send_frame(ChannelId::Ble, protocol_doc::doc_payload(VEXA_PROTOCOL_DOC, title)));
        auto reply = next(
            [&](const BleFrame& f) {
                return f.type == BleFrameType::Response && f.source == source && f.command == command;
            },
            5000);
        EXPECT_TRUE(reply) << title;
        return reply.value_or(BleFrame{});
    };
    const auto service_example = [&](const std::string& title, BleServiceCommand command) {
        const BleFrame reply = send_example(title, BleSource::Service, static_cast<uint8_t>(command));
        EXPECT_TRUE(reply.result) << title;
        EXPECT_EQ(Bytes{}, reply.data) << title << ": the service's error text";
    };
    EXPECT_TRUE(send_example("Ble system Init request", BleSource::System,
                             static_cast<uint8_t>(BleSystemCommand::Init))
                    .result);
    service_example("Ble service Init Battery level and status", BleServiceCommand::Init);
    for (const BleServiceId id : {BleServiceId::DeviceInfo, BleServiceId::NordicUart, BleServiceId::Hm10Uart,
                                  BleServiceId::DeviceEvents}) {
        ASSERT_TRUE(answer(vexa_host::ble_service_request(id, BleServiceCommand::Init,
                                                          vexa_host::encode_ble_pack(init_values(id))))
                        .result);
    }
    EXPECT_EQ(BleStatus::Ready, status().status);
    ASSERT_TRUE(system(BleSystemCommand::Enable).result);

    ble::CentralId phone = ble::add_central(phone_config());
    ASSERT_TRUE(ble::connect(phone));
    ASSERT_TRUE(run_until([&] { return ble::central_state(phone).connected; }));
    ASSERT_TRUE(ble::subscribe(phone, cccd_of(BleServiceId::NordicUart, 1), 0x0002));
    ASSERT_TRUE(wait_central(phone, ble::Seen::WriteResponse));
    service_example("Ble service Update NordicUart Tx hi", BleServiceCommand::Update);
    const auto indications = ble::central_log_of(phone, ble::Seen::Indication);
    ASSERT_EQ(1u, indications.size());
    EXPECT_EQ((Bytes{'h', 'i'}), indications[0].bytes);

    ASSERT_TRUE(ble::write_request(phone, handle_of(BleServiceId::NordicUart, 0), Bytes{'H', 'i'}));
    auto written = next([](const BleFrame& f) {
        return f.source == BleSource::Service && f.type == BleFrameType::Request &&
               f.command == static_cast<uint8_t>(BleServiceCommand::Update);
    });
    ASSERT_TRUE(written);
    EXPECT_EQ(
        protocol_doc::doc_payload(VEXA_PROTOCOL_DOC, "Ble service Update from the phone NordicUart Rx Hi"),
        vexa_host::encode_ble_frame(*written));
}

}  // namespace

namespace {

// At MTU 23 a value the host updates reaches a subscribed phone in parts of 20 bytes, notified (HM10 Tx)
// or indicated and confirmed (Uart Tx); the value the GATT server then holds is the whole one the host
// set: a read gives its first 22 bytes, as ATT carries them at that MTU, and the database all of it.
TEST_F(BleEndToEnd, AValueSentInPartsIsReadWholeAfterwards) {
    ble::CentralId phone{};
    ASSERT_NO_FATAL_FAILURE(connect_phone_on_chip(&phone));
    ASSERT_EQ(23, ble::central_state(phone).mtu);
    struct Case {
        const char* name;
        BleServiceId service;
        uint8_t index;
        uint16_t subscription;
        ble::Seen parts_seen;
        Bytes value;
    };
    const Case cases[] = {
        {"HM10 Tx, notified", BleServiceId::Hm10Uart, 1, 0x0001, ble::Seen::Notification, pattern(100, 0xFE)},
        {"Uart Tx, indicated", BleServiceId::NordicUart, 1, 0x0002, ble::Seen::Indication, pattern(237, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ble::clear_central_log(phone);
        ASSERT_TRUE(ble::subscribe(phone, cccd_of(c.service, c.index), c.subscription));
        ASSERT_TRUE(wait_central(phone, ble::Seen::WriteResponse));
        ble::clear_central_log(phone);
        const BleFrame updated =
            answer(vexa_host::ble_service_request(c.service, BleServiceCommand::Update,
                                                  vexa_host::encode_ble_pack({{c.index, c.value}})),
                   5000);
        EXPECT_TRUE(updated.result);
        const size_t parts = (c.value.size() + 19) / 20;
        ASSERT_TRUE(wait_central(phone, c.parts_seen, parts));
        Bytes received;
        for (const auto& e : ble::central_log_of(phone, c.parts_seen)) {
            EXPECT_LE(e.bytes.size(), 20u);
            received.insert(received.end(), e.bytes.begin(), e.bytes.end());
        }
        EXPECT_EQ(c.value, received);

        const uint16_t handle = handle_of(c.service, c.index);
        ASSERT_TRUE(ble::read(phone, handle));
        ASSERT_TRUE(wait_central(phone, ble::Seen::ReadResponse));
        EXPECT_EQ(Bytes(c.value.begin(), c.value.begin() + 22),
                  ble::central_log_of(phone, ble::Seen::ReadResponse)[0].bytes);
        Bytes held;
        for (const auto& a : ble::discover(phone)) {
            if (a.handle == handle) held = a.value;
        }
        EXPECT_EQ(c.value, held);
        EXPECT_EQ(parts, ble::central_log_of(phone, c.parts_seen).size()) << "no part twice";
    }
    EXPECT_TRUE(ble::violations().empty());
}

}  // namespace
