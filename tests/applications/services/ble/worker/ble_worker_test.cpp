// The BLE worker against the scripted central, in virtual time: advertising bytes and parameters, the
// database it builds, peer writes held for the host and answered (or refused, or timed out, or given up
// at a disconnection), ATT errors, values to the peer in chunks with indications, link events in order,
// and the lifecycle's failure paths. The model's violation log is empty after every scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ble_service_config.h"
#include "ble_worker_fixture.h"
#include "cmsis_core.h"
#include "core/kernel.h"
#include "core_test_support.h"
#include "nwp_test_support.h"
#include "rsi_ble_apis.h"
#include "sl_wifi.h"
#include "vexa_nwp.h"
#include "vexa_nwp_port.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace ble_worker_test {
namespace {

constexpr int kDeviceInfo = BleServiceIndexDeviceInfo;
constexpr int kBattery = BleServiceIndexBattery;
constexpr int kUart = BleServiceIndexNordicUart;
// Characteristic indexes within the UART service.
constexpr int kRx = 0, kTx = 1, kCnt = 2;

// The fixed 15-byte prefix, then the name element: a length byte that also counts the type byte,
// the type byte, and the name. "Fourteen chars" gives 15 + 2 + 14 = 31 bytes, the full legacy
// advertising payload.
Bytes advertising_bytes(const std::string& name) {
    Bytes bytes = {0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF, 0xFF, 0xFF, 0x03, 0x02, 0x8A, 0x30};
    bytes.push_back(static_cast<uint8_t>(name.size() + 1));
    bytes.push_back(0x09);
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
}

// The bytes are seed, seed + 1, and so on, wrapping at 256, so every position can be recognised
// after chunks are joined.
Bytes pattern(size_t size, uint8_t seed = 0) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

// The stack's value of an attribute now.
Bytes db_value(uint16_t handle) {
    for (const ble::Attribute& a : ble::gatt_database()) {
        if (a.handle == handle) return a.value;
    }
    // Returns empty when no attribute has the handle.
    return {};
}

using WorkerTest = Worker;

// ---- Advertising ----

TEST_F(WorkerTest, AdvertisesTheNameWholeUpToFourteenCharactersAndShortensLongerOnes) {
    ASSERT_TRUE(init_worker());
    ble::CentralId phone = ble::add_central();
    struct Case {
        const char* name;
        std::string advertised;
    };
    // Each case starts the worker and stops it again, and the name is set while it is stopped. The
    // 15-character name is cut to 11 characters plus "..." so the payload stays at 31 bytes.
    const Case cases[] = {
        {nullptr, "VAXO Rim"},
        {"Fourteen chars", "Fourteen chars"},
        {"Fifteen chars!!", "Fifteen cha..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.advertised);
        if (c.name != nullptr) set_name(c.name);
        ASSERT_TRUE(enable());
        EXPECT_EQ(BleWorkerStateAdvertising, worker().state);
        const Bytes expected = advertising_bytes(c.advertised);
        EXPECT_EQ(expected, ble::advertise_data());
        ASSERT_TRUE(ble::scan(phone));
        EXPECT_EQ(expected, ble::scan(phone)->data);
        const ble::Advertising a = ble::advertising();
        EXPECT_TRUE(a.on);
        EXPECT_EQ(0x80, a.adv_type);
        EXPECT_EQ(0, a.filter_type);
        EXPECT_EQ(0, a.own_addr_type);
        EXPECT_EQ(0x100, a.interval_min);
        EXPECT_EQ(0x200, a.interval_max);
        EXPECT_EQ(7, a.channel_map);
        EXPECT_EQ(vexa_nwp::ble_address(), a.address);
        disable();
        EXPECT_FALSE(ble::advertising().on);
    }
    EXPECT_EQ(31u, advertising_bytes("Fourteen chars").size());
}

TEST_F(WorkerTest, TheStackGetsTheWholeNameUpToItsMaximum) {
    ASSERT_TRUE(init_worker());
    EXPECT_EQ("VAXO Rim", ble::local_name());
    const std::string long_name(60, 'n');
    set_name(long_name.c_str());
    // The stack is given the first 49 characters of a 60-character name, and no failure is logged.
    EXPECT_EQ(long_name.substr(0, 49), ble::local_name());
    EXPECT_FALSE(logged("Failed to set local name"));
}

// A phone that connects the moment advertising starts, before the start has returned (held here for a
// few ticks as the start logs it): its connection reaches the worker, which must already take the
// stack's events.
TEST_F(WorkerTest, APhoneConnectingAsAdvertisingStartsIsSeen) {
    ASSERT_TRUE(init_worker());
    register_services();
    static ble::CentralId phone;
    static std::atomic<bool> started;
    static bool connected_at_once;
    phone = ble::add_central();
    started = false;
    connected_at_once = false;
    // The first "Start advertising..." log line sets started and holds the logging task for 5
    // ticks. That gives the phone task time to connect before ble_worker_start returns.
    struct HoldTheStart {
        static void write(const uint8_t* data, size_t size, void*) {
            if (!started &&
                std::string(reinterpret_cast<const char*>(data), size) == "Start advertising...") {
                started = true;
                vexa_delay_tick(5);
            }
        }
    };
    ASSERT_TRUE(vexa_sim::run_task([] { vexa_log_add_handler({&HoldTheStart::write, nullptr}); }));
    // At the highest priority, the phone task connects the moment started is set, so it wins
    // against the starting task.
    vexa_sim::spawn(
        "phone",
        [] {
            while (!started) vexa_delay_tick(1);
            connected_at_once = ble::connect(phone);
        },
        configMAX_PRIORITIES - 1);
    ASSERT_TRUE(enable());
    // The handler is removed before the checks, so later log lines are not held.
    ASSERT_TRUE(vexa_sim::run_task([] { vexa_log_remove_handler({&HoldTheStart::write, nullptr}); }));
    ASSERT_TRUE(connected_at_once);
    ASSERT_TRUE(vexa_sim::run_until([this] { return worker().connected; }, 1000));
    EXPECT_EQ(BleWorkerStateConnected, worker().state);
}

TEST_F(WorkerTest, WithABondItAdvertisesFromAPrivateAddressToTheBondedPeerOnly) {
    ble::CentralConfig bonded;
    bonded.use_rpa = true;
    bonded.irk = ble::Key{0x31, 0x32, 0x33};
    ble::CentralId phone = ble::add_central(bonded);
    // A stranger with its own identity and no bond; the bonded record for the other central is
    // stored before init loads it.
    ble::CentralId stranger = ble::add_central({{0x01, 0x02, 0x03, 0x04, 0x05, 0xC6}});
    const ble::Key local_irk{0x51, 0x52};
    const auto record = bond_record_for(bonded, local_irk);
    store_bond_object(Bytes(record.begin(), record.end()));
    ASSERT_TRUE(init_worker());
    EXPECT_EQ(1, worker().pairing_info_available);
    EXPECT_TRUE(ble_worker_pairing_exists());
    EXPECT_EQ(local_irk, ble::privacy().local_irk);
    ASSERT_EQ(1u, ble::resolving_list().size());
    EXPECT_EQ(bonded.identity, ble::resolving_list()[0].address);
    EXPECT_EQ(bonded.irk, ble::resolving_list()[0].peer_irk);
    EXPECT_TRUE(ble::privacy().resolution_enabled);

    // Advertising is directed to the bond's identity, from an address the local IRK resolves, with
    // only that identity on the accept list.
    ASSERT_TRUE(enable());
    const ble::Advertising a = ble::advertising();
    EXPECT_EQ(3, a.filter_type);
    EXPECT_EQ(3, a.own_addr_type);
    EXPECT_EQ(bonded.identity_type, a.direct_addr_type);
    EXPECT_EQ(bonded.identity, a.direct_addr);
    EXPECT_TRUE(ble::resolves(local_irk, a.address));
    ASSERT_EQ(1u, ble::accept_list().size());
    EXPECT_EQ(bonded.identity, ble::accept_list()[0].address);

    EXPECT_FALSE(ble::connect(stranger)) << "refused by the accept list";
    connect(phone);
    EXPECT_TRUE(reports().empty()) << "connected, not yet encrypted with the bond";
}

// ---- The database ----

TEST_F(WorkerTest, BuildsTheDatabaseInTheOrderOfTheServicesWithTheirHandles) {
    ASSERT_TRUE(init_worker());
    register_services();
    std::map<uint16_t, ble::Attribute> db;
    for (const ble::Attribute& a : ble::gatt_database()) db[a.handle] = a;
    // 9 attributes come before the services, then the services take 7, 7, 8, 6 and 4: 41 in all,
    // ending at handle 41 with the Device Events descriptor.
    EXPECT_EQ(9u + 7 + 7 + 8 + 6 + 4, db.size());
    EXPECT_EQ((Bytes{0xC0, 0x00}), db[5].value) << "Appearance";

    // Service, then per characteristic its declaration, value and (notify or indicate) descriptor.
    struct Row {
        int service;
        uint16_t start;
        std::vector<std::pair<uint16_t, uint16_t>> value_and_cccd;
    };
    // Each characteristic takes a declaration and a value, plus a descriptor when it notifies or
    // indicates; 0 means none. Battery starts at 17: values at 19 and 22, descriptors at 20 and
    // 23, then UART starts at 24.
    const Row rows[] = {
        {kDeviceInfo, 10, {{12, 0}, {14, 0}, {16, 0}}}, {kBattery, 17, {{19, 20}, {22, 23}}},
        {kUart, 24, {{26, 0}, {28, 29}, {31, 0}}},      {BleServiceIndexHm10Uart, 32, {{34, 0}, {36, 37}}},
        {BleServiceIndexDeviceEvents, 38, {{40, 41}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.service);
        EXPECT_EQ(row.start, ble_service_get_handle(services_[row.service]));
        EXPECT_EQ((Bytes{0x00, 0x28}), db[row.start].type);
        for (size_t i = 0; i < row.value_and_cccd.size(); ++i) {
            const auto [value, cccd] = row.value_and_cccd[i];
            const BleCharacteristicDescriptor* d =
                characteristic(row.service, static_cast<int>(i))->descriptor;
            EXPECT_EQ(value, value_handle(row.service, static_cast<int>(i)));
            EXPECT_EQ(cccd, cccd_handle(row.service, static_cast<int>(i)));
            // The declaration sits just before its value. It holds the properties byte, then the
            // value handle, low byte first.
            const ble::Attribute& declaration = db[static_cast<uint16_t>(value - 1)];
            EXPECT_EQ((Bytes{0x03, 0x28}), declaration.type);
            ASSERT_GE(declaration.value.size(), 3u);
            EXPECT_EQ(d->char_properties, declaration.value[0]);
            EXPECT_EQ(value, declaration.value[1] | declaration.value[2] << 8);
            Bytes type(d->uuid.Char_UUID_128, d->uuid.Char_UUID_128 + d->uuid_size);
            // A 16-byte UUID is compared in reverse of the descriptor's order. A short one is
            // compared as stored.
            if (d->uuid_size == 16) std::reverse(type.begin(), type.end());
            EXPECT_EQ(type, db[value].type) << "the UUID as the air carries it";
            EXPECT_EQ(d->char_properties, db[value].property);
            EXPECT_EQ(0x10, db[value].config_bitmap);
            if (cccd != 0) {
                EXPECT_EQ((Bytes{0x02, 0x29}), db[cccd].type);
                EXPECT_EQ(0x0A, db[cccd].property);
                EXPECT_EQ((Bytes{0, 0}), db[cccd].value);
            }
        }
    }
    EXPECT_EQ((Bytes{'S', 'N', '-', '0', '0', '4', '2'}), db[12].value);
    // UART Rx holds 237 bytes, its full capacity; the 238-byte write in the ATT error test is
    // refused.
    EXPECT_EQ(Bytes(237, 0), db[26].value) << "Uart Rx: its initial zero bytes";
}

// ---- Peer writes ----

class Connected : public Worker {
protected:
    // Every Connected test starts with the worker advertising and one default central linked to
    // it.
    void SetUp() override {
        Worker::SetUp();
        ASSERT_TRUE(init_worker());
        register_services();
        ASSERT_TRUE(enable());
        phone_ = ble::add_central();
        connect(phone_);
    }
    // A write the host confirms: it reaches the host, and the peer is answered only after the confirmation.
    void write_and_confirm(const Bytes& value) {
        const uint16_t rx = value_handle(kUart, kRx);
        // Counting responses first means the wait below needs a new one.
        const size_t answered = ble::central_log_of(phone_, ble::Seen::WriteResponse).size();
        ASSERT_TRUE(ble::write_request(phone_, rx, value));
        ASSERT_EQ(services_[kUart], wait_run());
        EXPECT_EQ(value,
                  Bytes(characteristic(kUart, kRx)->data, characteristic(kUart, kRx)->data + value.size()));
        EXPECT_TRUE(characteristic(kUart, kRx)->modified);
        // 500 ms pass with no response, showing the worker holds the peer's answer until the host
        // confirms.
        vexa_sim::run_for(500);
        EXPECT_EQ(answered, ble::central_log_of(phone_, ble::Seen::WriteResponse).size());
        confirm(rx);
        ASSERT_TRUE(wait_central(phone_, ble::Seen::WriteResponse, answered + 1));
    }
    ble::CentralId phone_ = 0;
};

TEST_F(Connected, APeerWriteReachesTheHostAndIsAnsweredOnlyAfterItsConfirmation) {
    write_and_confirm(pattern(20));
    const Bytes stored = db_value(value_handle(kUart, kRx));
    ASSERT_EQ(20u, stored.size()) << "the stack holds what the peer wrote";
    EXPECT_EQ(pattern(20), stored);

    // The next request waits in the central until the first is answered.
    const uint16_t rx = value_handle(kUart, kRx), cnt = value_handle(kUart, kCnt);
    // Both requests are issued at once. The central holds the second until the first is answered,
    // so only one Run appears before the confirmation.
    ASSERT_TRUE(ble::write_request(phone_, rx, {1, 2, 3}));
    ASSERT_TRUE(ble::write_request(phone_, cnt, {4}));
    ASSERT_EQ(services_[kUart], wait_run());
    EXPECT_EQ(nullptr, wait_run(500)) << "the second write waits behind the first";
    confirm(rx);
    ASSERT_EQ(services_[kUart], wait_run());
    EXPECT_EQ(4, characteristic(kUart, kCnt)->data[0]);
    confirm(cnt);
    // Three responses: one from write_and_confirm above and one for each of these two writes.
    EXPECT_TRUE(wait_central(phone_, ble::Seen::WriteResponse, 3));
    EXPECT_TRUE(ble::central_log_of(phone_, ble::Seen::ErrorResponse).empty());
}

TEST_F(Connected, AWriteTheHostRefusesOrLeavesIsAnsweredWithAnErrorAndFreesTheSlot) {
    const uint16_t rx = value_handle(kUart, kRx);
    ASSERT_TRUE(ble::write_request(phone_, rx, {1}));
    ASSERT_EQ(services_[kUart], wait_run());
    // The refusal answers the peer with an error. write_and_confirm then shows the pending slot
    // was freed.
    reject(rx);
    ASSERT_TRUE(wait_central(phone_, ble::Seen::ErrorResponse, 1));
    EXPECT_EQ(0x80, ble::central_log_of(phone_, ble::Seen::ErrorResponse)[0].code);
    write_and_confirm({2});

    // The host never answers: the peer hears before its own 30 s run out, and the link stays.
    ASSERT_TRUE(ble::write_request(phone_, rx, {3}));
    ASSERT_EQ(services_[kUart], wait_run());
    const uint64_t asked = vexa_sim::now_ms();
    // With no confirmation, the worker answers with an error about 20 s after the Run (accepted
    // from 19.9 to 21 s), ahead of the peer's own 30 s. The wait allows 25 s.
    ASSERT_TRUE(wait_central(phone_, ble::Seen::ErrorResponse, 2, 25000));
    const auto error = ble::central_log_of(phone_, ble::Seen::ErrorResponse)[1];
    EXPECT_EQ(0x0E, error.code);
    // time_us is divided by 1000 to compare with now_ms.
    EXPECT_GE(error.time_us / 1000 - asked, 19900u);
    EXPECT_LT(error.time_us / 1000 - asked, 21000u);
    EXPECT_TRUE(ble::central_state(phone_).connected);
    confirm(rx);  // late: ignored, the peer has had its answer
    EXPECT_TRUE(logged("No peer write outstanding for"));
    write_and_confirm({4});
}

TEST_F(Connected, ADisconnectionGivesUpTheOutstandingWriteAndALateAnswerIsIgnored) {
    const uint16_t rx = value_handle(kUart, kRx);
    ASSERT_TRUE(ble::write_request(phone_, rx, {1}));
    ASSERT_EQ(services_[kUart], wait_run());
    ASSERT_TRUE(ble::disconnect(phone_));
    ASSERT_TRUE(vexa_sim::run_until([this] { return !worker().connected; }, 1000));
    // The disconnection drops the outstanding write and returns receive_sem to 1, so the next
    // link's first write is not blocked.
    EXPECT_FALSE(worker().write.active);
    EXPECT_EQ(1u, vexa_semaphore_get_count(worker().receive_sem));
    // A confirmation after the link has gone answers nothing. The write on the new link then goes
    // through normally.
    confirm(rx);
    connect(phone_);
    write_and_confirm({5, 6});
    EXPECT_TRUE(ble::central_log_of(phone_, ble::Seen::ErrorResponse).empty());
}

TEST_F(Connected, WritesTheCharacteristicCannotTakeAreRefusedWithTheirAttErrors) {
    // MTU 247 lets a 238-byte value travel in one request, so its refusal comes from Rx's capacity
    // and not from the link.
    exchange_mtu(phone_, 247);
    struct Case {
        const char* what;
        uint16_t handle;
        Bytes value;
        uint8_t error;
    };
    // Error responses arrive in the order sent, each naming its handle. Rx takes up to 237 bytes,
    // Cnt fewer than 5, and a descriptor exactly two.
    const Case cases[] = {
        {"empty", value_handle(kUart, kRx), {}, 0x0D},
        {"above its capacity", value_handle(kUart, kRx), Bytes(238, 1), 0x0D},
        {"above a small capacity", value_handle(kUart, kCnt), Bytes(5, 1), 0x0D},
        {"a descriptor of one byte", cccd_handle(kUart, kTx), {2}, 0x0D},
        {"a descriptor of three bytes", cccd_handle(kUart, kTx), {2, 0, 0}, 0x0D},
        {"a value without the write property", value_handle(kBattery, 0), {1}, 0x03},
        {"no attribute there", 200, {1}, 0x01},
    };
    for (const Case& c : cases) ASSERT_TRUE(ble::write_request(phone_, c.handle, c.value)) << c.what;
    // Prepared and executed writes are refused as well, adding two errors after the cases.
    ASSERT_TRUE(ble::prepare_write(phone_, value_handle(kUart, kRx), 0, {1, 2}));
    ASSERT_TRUE(ble::execute_write(phone_, true));
    ASSERT_TRUE(wait_central(phone_, ble::Seen::ErrorResponse, std::size(cases) + 2));
    const auto errors = ble::central_log_of(phone_, ble::Seen::ErrorResponse);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].error, errors[i].code) << cases[i].what;
        EXPECT_EQ(cases[i].handle, errors[i].handle) << cases[i].what;
    }
    EXPECT_EQ(0x06, errors[std::size(cases)].code) << "prepare write";
    EXPECT_EQ(0x06, errors[std::size(cases) + 1].code) << "execute write";
    // None of the refused writes reached the host, and the refused descriptor writes left Tx
    // unsubscribed.
    EXPECT_EQ(nullptr, wait_run(100)) << "nothing reached the host";
    EXPECT_EQ(0, characteristic(kUart, kTx)->cccd_value);
    write_and_confirm({7});
}

// ---- Values to the peer ----

// At ATT's default MTU, with no exchange on the link, the chunks are of MTU 23 - 3 bytes.
TEST_F(Connected, AnIndicatedValueGoesInChunksOfTheDefaultMtuEachConfirmedInTurn) {
    EXPECT_EQ(20, worker().max_payload_size);
    subscribe(phone_, cccd_handle(kUart, kTx), 0x0002);
    EXPECT_EQ(2, characteristic(kUart, kTx)->cccd_value);
    // 237 bytes in 20-byte chunks: 11 full chunks carry 220 bytes, leaving 17 for the twelfth.
    // Each chunk waits for its confirmation before the next goes.
    const Bytes value = pattern(237);
    send_async(value_handle(kUart, kTx), value, characteristic(kUart, kTx)->cccd_value);
    ASSERT_TRUE(vexa_sim::run_until([this] { return !sending(); }, 5000));
    const auto indications = ble::central_log_of(phone_, ble::Seen::Indication);
    ASSERT_EQ(12u, indications.size());
    Bytes joined;
    for (size_t i = 0; i < indications.size(); ++i) {
        EXPECT_EQ(i < 11 ? 20u : 17u, indications[i].bytes.size());
        joined.insert(joined.end(), indications[i].bytes.begin(), indications[i].bytes.end());
    }
    EXPECT_EQ(value, joined);
    EXPECT_EQ(12u, ble::central_log_of(phone_, ble::Seen::Confirmed).size());
    EXPECT_EQ(value, db_value(value_handle(kUart, kTx))) << "the stack holds the whole value";
}

// Notified chunks with the one buffer the worker asks for after the MTU exchange: each chunk the stack
// refuses for want of a buffer waits for its report of a free one, so the whole value arrives in order
// and nothing is cut; a chunk the stack refuses otherwise makes the send fail.
TEST_F(Connected, NotifiedChunksWaitForTheStacksFreeBuffers) {
    constexpr int kHm10 = BleServiceIndexHm10Uart;
    // MTU 23 keeps chunks at 20 bytes, so the 100-byte value goes as 5 notifications.
    exchange_mtu(phone_, 23);
    subscribe(phone_, cccd_handle(kHm10, 1), 0x0001);
    const ble::TxCounters before = ble::tx_counters();
    const Bytes value = pattern(100, 3);
    send_async(value_handle(kHm10, 1), value, characteristic(kHm10, 1)->cccd_value);
    ASSERT_TRUE(vexa_sim::run_until([this] { return !sending(); }, 2000));
    EXPECT_TRUE(sent());
    ASSERT_TRUE(wait_central(phone_, ble::Seen::Notification, 5));
    Bytes joined;
    for (const auto& n : ble::central_log_of(phone_, ble::Seen::Notification))
        joined.insert(joined.end(), n.bytes.begin(), n.bytes.end());
    EXPECT_EQ(value, joined);
    EXPECT_EQ(5u, ble::central_log_of(phone_, ble::Seen::Notification).size());
    EXPECT_EQ(value, db_value(value_handle(kHm10, 1))) << "the stack holds the whole value";
    // A rise in refused_no_buffer proves at least one chunk waited for a free buffer; an unchanged
    // truncated count proves nothing was cut.
    EXPECT_GT(ble::tx_counters().refused_no_buffer, before.refused_no_buffer) << "it had to wait";
    EXPECT_EQ(before.truncated, ble::tx_counters().truncated);

    // One injected failure of the notify call makes the send return false and log the status.
    vexa_nwp::fail_next("rsi_ble_notify_value", 1);
    send_async(value_handle(kHm10, 1), value, characteristic(kHm10, 1)->cccd_value);
    ASSERT_TRUE(vexa_sim::run_until([this] { return !sending(); }, 2000));
    EXPECT_FALSE(sent());
    EXPECT_TRUE(logged("Send fail 00000001"));
}

TEST_F(Connected, TheMtuBeyondTheStacksValueLimitGivesChunksOf240) {
    // 517 is more than the stack takes for one value, so the payload is capped at 240. It falls
    // back to 20 on the next link.
    exchange_mtu(phone_, 517);
    EXPECT_EQ(240, worker().max_payload_size);
    ASSERT_TRUE(ble::disconnect(phone_));
    ASSERT_TRUE(vexa_sim::run_until([this] { return !worker().connected; }, 1000));
    EXPECT_EQ(20, worker().max_payload_size) << "the next link starts at the default MTU";
}

TEST_F(Connected, WithoutASubscriptionTheWholeValueIsSetForThePeerToRead) {
    exchange_mtu(phone_, 23);
    // Not subscribed, so the value is only set for reading. All 237 bytes are held, and a read at
    // MTU 23 returns the first 22.
    const Bytes value = pattern(237, 9);
    send_async(value_handle(kUart, kTx), value, characteristic(kUart, kTx)->cccd_value);
    ASSERT_TRUE(vexa_sim::run_until([this] { return !sending(); }, 1000));
    EXPECT_EQ(value, db_value(value_handle(kUart, kTx)));
    ASSERT_TRUE(ble::read(phone_, value_handle(kUart, kTx)));
    ASSERT_TRUE(wait_central(phone_, ble::Seen::ReadResponse));
    EXPECT_EQ(Bytes(value.begin(), value.begin() + 22),
              ble::central_log_of(phone_, ble::Seen::ReadResponse)[0].bytes);
    EXPECT_TRUE(ble::central_log_of(phone_, ble::Seen::Indication).empty());
}

TEST_F(Connected, ACentralThatNeverConfirmsStopsTheSendWithinItsBound) {
    exchange_mtu(phone_, 23);
    subscribe(phone_, cccd_handle(kUart, kTx), 0x0002);
    // With no confirmation ever coming, the send gives up after at least 30 s, sends no further
    // chunk, and the link is ended.
    ble::central_config(phone_).confirm = ble::Confirm::Never;
    const uint64_t start = vexa_sim::now_ms();
    send_async(value_handle(kUart, kTx), pattern(60), 2);
    ASSERT_TRUE(vexa_sim::run_until([this] { return !sending(); }, 35000));
    EXPECT_GE(vexa_sim::now_ms() - start, 30000u);
    EXPECT_EQ(1u, ble::central_log_of(phone_, ble::Seen::Indication).size()) << "no chunk after the failure";
    ASSERT_TRUE(vexa_sim::run_until([this] { return !worker().connected; }, 1000));
    EXPECT_FALSE(ble::central_state(phone_).connected) << "the transaction timed out: the link is ended";
    // Advertising again once the stack has started it, which comes after the link's end.
    EXPECT_TRUE(vexa_sim::run_until([this] { return worker().state == BleWorkerStateAdvertising; }, 1000))
        << int{worker().state};
}

TEST_F(Connected, ADisconnectionDuringAnIndicationEndsTheSendAtOnce) {
    exchange_mtu(phone_, 23);
    subscribe(phone_, cccd_handle(kUart, kTx), 0x0002);
    // Each confirmation would come 10 s late. The disconnection 1 s in must end the send within
    // 100 ms instead of waiting that out.
    ble::central_config(phone_).confirm = ble::Confirm::Late;
    ble::central_config(phone_).confirm_ms = 10000;
    send_async(value_handle(kUart, kTx), pattern(60), 2);
    ASSERT_TRUE(wait_central(phone_, ble::Seen::Indication));
    vexa_sim::run_for(1000);
    ASSERT_TRUE(ble::disconnect(phone_));
    const uint64_t dropped = vexa_sim::now_ms();
    ASSERT_TRUE(vexa_sim::run_until([this] { return !sending(); }, 1000));
    EXPECT_LT(vexa_sim::now_ms() - dropped, 100u);
    EXPECT_EQ(1u, ble::central_log_of(phone_, ble::Seen::Indication).size());
    ASSERT_TRUE(vexa_sim::run_until([this] { return worker().state == BleWorkerStateAdvertising; }, 1000));
    EXPECT_EQ(0, characteristic(kUart, kTx)->cccd_value) << "the next peer starts unsubscribed";
    // The single report is the disconnection, with an empty address.
    ASSERT_EQ(1u, reports().size());
    EXPECT_FALSE(reports()[0].connected);
    EXPECT_EQ("", reports()[0].address);
}

// A service of the test's own, registered through the worker's calls alone: a peer write goes through
// accepts, store and pass_on in that order, and is outstanding by the time the host is asked, so an
// answer given at once finds it; a value that does not fit stops at accepts; descriptor writes and the
// link's end reach set_cccd.
namespace own_service {

// Hook calls recorded as text in order, cleared before each step.
std::vector<std::string> calls;
bool outstanding_when_passed_on = false;

void record(const std::string& call) {
    VexaSimHostScope host;
    calls.push_back(call);
}

// Accepts at most 4 bytes, so the 5-byte write below stops here.
bool accepts(void*, uint16_t index, size_t size) {
    record("accepts " + std::to_string(index) + " " + std::to_string(size));
    return size <= 4;
}

bool store(void*, uint16_t index, const uint8_t*, uint8_t size) {
    record("store " + std::to_string(index) + " " + std::to_string(size));
    return true;
}

void pass_on(void*) {
    record("pass_on");
    // Records whether the worker had already marked the write outstanding when the host was told.
    outstanding_when_passed_on = ble_worker_instance->write.active;
}

void set_cccd(void*, uint16_t index, uint8_t value) {
    record("cccd " + std::to_string(index) + " " + std::to_string(value));
}

constexpr BleWorkerServiceHooks kHooks = {accepts, store, pass_on, set_cccd};

}  // namespace own_service

TEST_F(WorkerTest, AServiceOfItsOwnIsReachedOnlyThroughItsHooksInOrder) {
    ASSERT_TRUE(init_worker());
    static const uint8_t service_uuid[2] = {0xF0, 0xFF}, in_uuid[2] = {0xF1, 0xFF},
                         out_uuid[2] = {0xF2, 0xFF};
    static const uint8_t zero[1] = {};
    // The write-only characteristic gets no descriptor. The notifying one gets its value at handle
    // + 4 and its descriptor at handle + 5, after the first characteristic's declaration and
    // value.
    static BleWorkerCharacteristic chars[2] = {
        {in_uuid, 2, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_WRITE, zero, 1, 0, 0},
        {out_uuid, 2, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_NOTIFY, zero, 1, 0, 0},
    };
    static BleWorkerService service{service_uuid, 2, 2, chars, &own_service::kHooks, nullptr, nullptr, 0};
    static bool registered;
    ASSERT_TRUE(vexa_sim::run_task([] { registered = ble_worker_register_service(&service); }));
    ASSERT_TRUE(registered);
    EXPECT_EQ(service.handle + 2, chars[0].value_handle);
    EXPECT_EQ(0, chars[0].cccd_handle);
    EXPECT_EQ(service.handle + 4, chars[1].value_handle);
    EXPECT_EQ(service.handle + 5, chars[1].cccd_handle);
    ASSERT_TRUE(enable());
    const ble::CentralId phone = ble::add_central();
    connect(phone);
    own_service::calls.clear();

    ASSERT_TRUE(ble::write_request(phone, chars[0].value_handle, {1, 2}));
    ASSERT_TRUE(vexa_sim::run_until([] { return own_service::calls.size() == 3; }, 1000));
    EXPECT_EQ((std::vector<std::string>{"accepts 0 2", "store 0 2", "pass_on"}), own_service::calls);
    EXPECT_TRUE(own_service::outstanding_when_passed_on);
    confirm(chars[0].value_handle);
    ASSERT_TRUE(wait_central(phone, ble::Seen::WriteResponse));

    own_service::calls.clear();
    ASSERT_TRUE(ble::write_request(phone, chars[0].value_handle, {1, 2, 3, 4, 5}));
    ASSERT_TRUE(wait_central(phone, ble::Seen::ErrorResponse));
    EXPECT_EQ(0x0D, ble::central_log_of(phone, ble::Seen::ErrorResponse)[0].code);
    EXPECT_EQ((std::vector<std::string>{"accepts 0 5"}), own_service::calls);

    own_service::calls.clear();
    subscribe(phone, chars[1].cccd_handle, 0x0001);
    ASSERT_TRUE(ble::disconnect(phone));
    ASSERT_TRUE(vexa_sim::run_until([this] { return !worker().connected; }, 1000));
    // Subscribing sets 1 on characteristic index 1, and the disconnection clears it to 0 through
    // the same hook.
    EXPECT_EQ((std::vector<std::string>{"cccd 1 1", "cccd 1 0"}), own_service::calls);
}

// ---- Link events in order ----

TEST_F(Connected, ADisconnectionAndTheNextConnectionInOneWakeUpAreHandledInOrder) {
    // The worker is held inside a peer write (the service's lock is taken) while the link drops and a
    // new one comes up; it must then see the end of the old link before the start of the new one.
    static BleServiceObject* uart;
    static std::atomic<bool> release{false};
    uart = services_[kUart];
    // The holder keeps the UART service's lock until release is set. Running 5 ms first lets it
    // take the lock before the write arrives.
    vexa_sim::spawn("holder", [] {
        ble_service_lock(uart);
        while (!release) vexa_delay_ms(1);
        ble_service_unlock(uart);
    });
    vexa_sim::run_for(5);
    ASSERT_TRUE(ble::write_request(phone_, value_handle(kUart, kRx), {1}));
    vexa_sim::run_for(50);
    ASSERT_TRUE(ble::disconnect(phone_));
    vexa_sim::run_for(50);
    ASSERT_TRUE(vexa_sim::run_task([] {
        // Advertising is restarted straight through the stack, with the open values used
        // elsewhere, so the phone can reconnect while the worker is still blocked.
        const rsi_ble_req_adv_t open{1, 0x80, 0, 0, {}, 0x100, 0x200, 0, 7};
        rsi_ble_start_advertising_with_values(&open);
    }));
    ASSERT_TRUE(ble::connect(phone_));
    vexa_sim::run_for(50);
    release = true;
    ASSERT_TRUE(vexa_sim::run_until([this] { return worker().state == BleWorkerStateConnected; }, 1000));
    vexa_sim::run_for(100);
    EXPECT_EQ(BleWorkerStateConnected, worker().state);
    EXPECT_TRUE(worker().connected);
    // The old link's write still reaches the host as a Run, but its outstanding state went with
    // that link.
    ASSERT_EQ(services_[kUart], wait_run()) << "the old link's write";
    EXPECT_FALSE(worker().write.active) << "given up with its link";
    subscribe(phone_, cccd_handle(kUart, kTx), 0x0002);
    send_async(value_handle(kUart, kTx), {7}, 2);
    ASSERT_TRUE(wait_central(phone_, ble::Seen::Indication));
    EXPECT_TRUE(vexa_sim::run_until([this] { return !sending(); }, 1000));
    write_and_confirm({8});
}

// ---- Lifecycle ----

// The disconnection a Disable causes reaches the stack's callbacks when the schedule has it: while the
// worker is still stopping, or only once it has stopped (the network processor's interrupt held until
// then). Either way nothing of the link is left: no count that the next link's sender would take for its
// own confirmation or buffer, no report, no advertising.
TEST_F(Connected, DisableDuringAConnectionEndsItAndLeavesNothingOfIt) {
    // Static because the task body captures nothing.
    static bool hold;
    // In the first pass the disconnection event arrives while the worker stops. In the second the
    // network processor's interrupt is masked across the stop, so the event arrives only after it
    // is unmasked.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the disconnection's event after the stop"
                          : "the disconnection's event as scheduled");
        if (held) {
            // The second pass starts over, since the first pass's stop left the worker idle and
            // unlinked.
            ASSERT_TRUE(enable());
            connect(phone_);
        }
        subscribe(phone_, cccd_handle(kUart, kTx), 0x0002);
        ASSERT_TRUE(ble::write_request(phone_, value_handle(kUart, kRx), {1}));
        ASSERT_EQ(services_[kUart], wait_run());
        const size_t reported = reports().size();
        const size_t ended = ble::central_log_of(phone_, ble::Seen::Disconnected).size();
        hold = held;
        ASSERT_TRUE(vexa_sim::run_task(
            [] {
                if (hold) NVIC_DisableIRQ(static_cast<IRQn_Type>(vexa_nwp::kIrqLine));
                ble_worker_stop();
            },
            5000));
        EXPECT_EQ(BleWorkerStateIdle, worker().state);
        EXPECT_FALSE(worker().connected);
        EXPECT_FALSE(worker().write.active);
        // After the stop, receive_sem is back at 1, no indication or buffer count is left for the
        // next sender, Tx is unsubscribed and the address text is empty.
        EXPECT_EQ(1u, vexa_semaphore_get_count(worker().receive_sem));
        EXPECT_EQ(0u, vexa_semaphore_get_count(worker().indication_sem));
        EXPECT_EQ(0, characteristic(kUart, kTx)->cccd_value);
        EXPECT_EQ(std::string(), reinterpret_cast<const char*>(worker().str_remote_address));
        if (held) {
            ASSERT_TRUE(
                vexa_sim::run_task([] { NVIC_EnableIRQ(static_cast<IRQn_Type>(vexa_nwp::kIrqLine)); }));
        }
        ASSERT_TRUE(wait_central(phone_, ble::Seen::Disconnected, ended + 1));
        vexa_sim::run_for(100);  // the disconnection event reaches a stopped worker: nothing is signalled
        EXPECT_EQ(0u, vexa_semaphore_get_count(worker().indication_sem));
        EXPECT_EQ(0u, vexa_semaphore_get_count(worker().buffer_sem));
        EXPECT_EQ(1u, vexa_semaphore_get_count(worker().receive_sem));
        EXPECT_FALSE(ble::advertising().on);
        // The late disconnection adds no report and does not restart advertising.
        EXPECT_EQ(reported, reports().size());
    }

    ASSERT_TRUE(enable());
    connect(phone_);
    write_and_confirm({9});
}

TEST_F(WorkerTest, AStartThatCannotAdvertiseReportsItAndAStopStillWorks) {
    ASSERT_TRUE(init_worker());
    disable();  // never started: nothing to signal or join
    EXPECT_TRUE(logged("BLE Stopped"));
    // One failed advertising start leaves the worker in Error. enable keeps failing until disable
    // returns it to Idle.
    vexa_nwp::fail_next("rsi_ble_start_advertising_with_values", 1);
    EXPECT_FALSE(enable());
    EXPECT_EQ(BleWorkerStateError, worker().state);
    EXPECT_FALSE(enable()) << "nothing changes until a Disable";
    disable();
    EXPECT_EQ(BleWorkerStateIdle, worker().state);
    EXPECT_TRUE(enable());
    EXPECT_TRUE(ble::advertising().on);
}

TEST_F(WorkerTest, AnInitWithoutTheNetworkProcessorIsRefusedAndALaterOneWorks) {
    // With the network processor deinitialised, init fails reading the device address and no
    // instance is left. After re-initialising it, the full sequence works.
    ASSERT_EQ(SL_STATUS_OK, nwp_test::call([] { return sl_wifi_deinit(); }));
    EXPECT_FALSE(init_worker());
    EXPECT_EQ(nullptr, ble_worker_instance);
    EXPECT_TRUE(logged("Get local device address failed = 0x00000011"));
    EXPECT_FALSE(enable());
    nwp_test::init();
    EXPECT_TRUE(init_worker());
    register_services();
    EXPECT_TRUE(enable());
}

}  // namespace
}  // namespace ble_worker_test
