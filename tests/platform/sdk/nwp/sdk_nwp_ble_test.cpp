// The BLE stack of the network processor against scripted centrals: the GATT database and its limits,
// UUIDs as the air carries them, advertising filters with private addresses, the held write request,
// indication flow control, MTU exchange, pairing and reconnection, deinit, the violation log, and the
// capture of the link layer's PDUs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "FreeRTOS.h"
#include "nwp_test_support.h"
#include "rsi_ble_apis.h"
#include "sl_wifi.h"
#include "task.h"
#include "vexa_chip_costs.h"
#include "vexa_nwp.h"
#include "vexa_nwp_air.h"
#include "vexa_nwp_ble.h"
#include "vexa_nwp_port.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace ble = vexa_nwp::ble;
using nwp_test::call;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- What the callbacks saw ----

struct Event {
    std::string kind;
    Bytes record;
    uint16_t status;
    uint64_t time_ms;
    std::string thread;
};
std::vector<Event> events;

template <typename Record>
void record(const char* kind, const Record* r, uint16_t status = 0) {
    std::string thread = pcTaskGetName(nullptr);
    VexaSimHostScope host;
    const auto* bytes = reinterpret_cast<const uint8_t*>(r);
    events.push_back({kind, Bytes(bytes, bytes + sizeof(Record)), status, vexa_sim::now_ms(), thread});
}

void on_connect(rsi_ble_event_conn_status_t* e) {
    record("connect", e);
}
void on_enhanced(rsi_ble_event_enhance_conn_status_t* e) {
    record("enhanced", e);
}
void on_disconnect(rsi_ble_event_disconnect_t* e, uint16_t reason) {
    record("disconnect", e, reason);
}
void on_phy(rsi_ble_event_phy_update_t* e) {
    record("phy", e);
}
void on_data_length(rsi_ble_event_data_length_update_t* e) {
    record("data_length", e);
}
void on_buffer_free(rsi_ble_event_le_dev_buf_ind_t* e) {
    record("buffer_free", e);
}
void on_conn_update(rsi_ble_event_conn_update_t* e, uint16_t status) {
    record("conn_update", e, status);
}
void on_features(rsi_ble_event_remote_features_t* e) {
    record("features", e);
}
void on_write(uint16_t, rsi_ble_event_write_t* e) {
    record("write", e);
}
void on_prepare(uint16_t, rsi_ble_event_prepare_write_t* e) {
    record("prepare", e);
}
void on_execute(uint16_t, rsi_ble_execute_write_t* e) {
    record("execute", e);
}
void on_mtu(rsi_ble_event_mtu_t* e) {
    record("mtu", e);
}
void on_confirm(uint16_t status, rsi_ble_set_att_resp_t* e) {
    record("confirm", e, status);
}
void on_smp_response(rsi_bt_event_smp_resp_t* e) {
    record("smp_response", e);
}
void on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t* e) {
    record("smp_failed", e, status);
}
void on_encrypted(uint16_t status, rsi_bt_event_encryption_enabled_t* e) {
    record("encrypted", e, status);
}
void on_ltk_request(rsi_bt_event_le_ltk_request_t* e) {
    record("ltk_request", e);
}
void on_keys(rsi_bt_event_le_security_keys_t* e) {
    record("keys", e);
}
void on_sc_method(rsi_bt_event_sc_method_t* e) {
    record("sc_method", e);
}

std::vector<Event> seen(const std::string& kind) {
    std::vector<Event> found;
    for (const Event& e : events) {
        if (e.kind == kind) found.push_back(e);
    }
    return found;
}

template <typename Record>
Record last(const std::string& kind) {
    std::vector<Event> found = seen(kind);
    Record r{};
    if (found.empty()) {
        ADD_FAILURE() << "no " << kind << " event";
        return r;
    }
    memcpy(&r, found.back().record.data(), sizeof r);
    return r;
}

bool wait_for(const std::string& kind, size_t count = 1, uint64_t timeout_ms = 1000) {
    return vexa_sim::run_until([&] { return seen(kind).size() >= count; }, timeout_ms);
}

bool wait_central(ble::CentralId id, ble::Seen kind, size_t count = 1, uint64_t timeout_ms = 1000) {
    return vexa_sim::run_until([&] { return ble::central_log_of(id, kind).size() >= count; }, timeout_ms);
}

int32_t sdk(const std::function<int32_t()>& body) {
    return static_cast<int32_t>(call([&] { return static_cast<sl_status_t>(body()); }));
}

void register_all(bool enhanced = true) {
    ASSERT_EQ(0, sdk([enhanced] {
                  rsi_ble_gap_register_callbacks(nullptr, on_connect, on_disconnect, nullptr, on_phy,
                                                 on_data_length, enhanced ? on_enhanced : nullptr, nullptr,
                                                 on_conn_update, nullptr);
                  rsi_ble_gap_extended_register_callbacks(on_features, on_buffer_free);
                  rsi_ble_smp_register_callbacks(nullptr, on_smp_response, nullptr, on_smp_failed,
                                                 on_encrypted, nullptr, nullptr, on_ltk_request, on_keys,
                                                 nullptr, on_sc_method);
                  rsi_ble_gatt_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, on_write, on_prepare, on_execute, nullptr, on_mtu,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, on_confirm, nullptr);
                  return 0;
              }));
}

uuid_t uuid16(uint16_t value) {
    uuid_t u{};
    u.size = 2;
    u.val.val16 = value;
    return u;
}

// The firmware's mapping of a written 128-bit UUID to the SDK's form.
uuid_t uuid128(const std::array<uint8_t, 16>& b) {
    uuid_t u{};
    u.size = 16;
    u.val.val128.data1 = static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
    u.val.val128.data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    u.val.val128.data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    const uint8_t order[8] = {9, 8, 11, 10, 15, 14, 13, 12};
    for (int i = 0; i < 8; ++i) u.val.val128.data4[i] = b[order[i]];
    return u;
}

rsi_ble_req_add_att_t attribute(void* service, uint16_t handle, uuid_t type, uint8_t property,
                                const Bytes& data) {
    rsi_ble_req_add_att_t r{};
    r.serv_handler = service;
    r.handle = handle;
    r.config_bitmap = 0x10;
    r.att_uuid = type;
    r.property = property;
    r.data_len = static_cast<uint16_t>(data.size());
    std::copy_n(data.begin(), std::min<size_t>(data.size(), sizeof r.data), r.data);
    return r;
}

int32_t add(const rsi_ble_req_add_att_t& r) {
    return sdk([&] {
        rsi_ble_req_add_att_t copy = r;
        return rsi_ble_add_attribute(&copy);
    });
}

// A service at 10: read/write value 12 with notify/indicate and its CCCD 13, a write-command value 15.
struct Chat {
    uint16_t start = 0;
    void* service = nullptr;
};

Chat add_chat_service() {
    Chat chat;
    rsi_ble_resp_add_serv_t response{};
    EXPECT_EQ(0, sdk([&] { return rsi_ble_add_service(uuid16(0x180F), &response); }));
    chat.start = response.start_handle;
    chat.service = response.serv_handler;
    const uint16_t s = chat.start;
    EXPECT_EQ(0, add(attribute(chat.service, s + 1, uuid16(0x2803), 0x02,
                               {0x3A, 0, static_cast<uint8_t>(s + 2), 0, 0x19, 0x2A})));
    EXPECT_EQ(0, add(attribute(chat.service, s + 2, uuid16(0x2A19), 0x3A, {7})));
    EXPECT_EQ(0, add(attribute(chat.service, s + 3, uuid16(0x2902), 0x0A, {0, 0})));
    EXPECT_EQ(0, add(attribute(chat.service, s + 4, uuid16(0x2803), 0x02,
                               {0x04, 0, static_cast<uint8_t>(s + 5), 0, 0x1A, 0x2A})));
    EXPECT_EQ(0, add(attribute(chat.service, s + 5, uuid16(0x2A1A), 0x04, {0})));
    return chat;
}

class Ble : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        nwp_test::boot();
        nwp_test::init();
        register_all();
    }
    int32_t advertise() {
        return sdk([] {
            static const uint8_t kData[] = {0x02, 0x01, 0x06, 0x05, 0x09, 'T', 'e', 's', 't'};
            int32_t status = rsi_ble_set_advertise_data(kData, sizeof kData);
            if (status != 0) return status;
            return rsi_ble_start_advertising();
        });
    }
    // Advertises, connects the central and returns the address the firmware must use.
    ble::Address connect(ble::CentralId id) {
        EXPECT_EQ(0, advertise());
        EXPECT_TRUE(ble::connect(id));
        EXPECT_TRUE(wait_for("enhanced", seen("enhanced").size() + 1));
        auto e = last<rsi_ble_event_enhance_conn_status_t>("enhanced");
        ble::Address peer;
        memcpy(peer.data(), e.dev_addr, 6);
        return peer;
    }
    void subscribe(ble::CentralId id, uint16_t cccd, uint16_t value, const ble::Address& peer) {
        size_t writes = seen("write").size();
        size_t responses = ble::central_log_of(id, ble::Seen::WriteResponse).size();
        ASSERT_TRUE(ble::subscribe(id, cccd, value));
        ASSERT_TRUE(wait_for("write", writes + 1));
        ASSERT_EQ(0, sdk([&] { return rsi_ble_gatt_write_response(peer.data(), 0); }));
        ASSERT_TRUE(wait_central(id, ble::Seen::WriteResponse, responses + 1));
    }
};

// ---- Database ----

TEST_F(Ble, DatabaseHasTheBuiltInServicesAndTheAddedOnesInStandardForm) {
    Chat chat = add_chat_service();
    EXPECT_EQ(10, chat.start);
    std::map<uint16_t, ble::Attribute> db;
    for (const ble::Attribute& a : ble::gatt_database()) db[a.handle] = a;
    const std::vector<std::tuple<uint16_t, Bytes, Bytes>> expected = {
        {1, {0x00, 0x28}, {0x00, 0x18}},
        {2, {0x03, 0x28}, {0x02, 3, 0, 0x00, 0x2A}},
        {4, {0x03, 0x28}, {0x02, 5, 0, 0x01, 0x2A}},
        {5, {0x01, 0x2A}, {0x00, 0x00}},
        {6, {0x00, 0x28}, {0x01, 0x18}},
        {7, {0x03, 0x28}, {0x20, 8, 0, 0x05, 0x2A}},
        {9, {0x02, 0x29}, {0x00, 0x00}},
        {10, {0x00, 0x28}, {0x0F, 0x18}},
        {11, {0x03, 0x28}, {0x3A, 12, 0, 0x19, 0x2A}},
        {12, {0x19, 0x2A}, {7}},
        {13, {0x02, 0x29}, {0, 0}},
    };
    for (const auto& [handle, type, value] : expected) {
        SCOPED_TRACE(handle);
        ASSERT_EQ(1u, db.count(handle));
        EXPECT_EQ(type, db[handle].type);
        EXPECT_EQ(value, db[handle].value);
    }
    EXPECT_EQ(0x10, db[12].config_bitmap);

    rsi_ble_resp_local_att_value_t value{};
    EXPECT_EQ(0, sdk([&] { return rsi_ble_get_local_att_value(11, &value); }));
    EXPECT_EQ(5, value.data_len);
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, sdk([&] { return rsi_ble_get_local_att_value(200, &value); }));

    // A second service starts above the highest handle used and bounds the first.
    rsi_ble_resp_add_serv_t second{};
    EXPECT_EQ(0, sdk([&] { return rsi_ble_add_service(uuid16(0x180A), &second); }));
    EXPECT_EQ(16, second.start_handle);
    struct Bad {
        const char* what;
        rsi_ble_req_add_att_t request;
    };
    rsi_ble_req_add_att_t too_long = attribute(second.serv_handler, 17, uuid16(0x2A29), 0x02, {});
    too_long.data_len = 241;
    const Bad bad[] = {
        {"at the service's own handle", attribute(second.serv_handler, 16, uuid16(0x2A29), 0x02, {1})},
        {"a used handle", attribute(chat.service, 12, uuid16(0x2A29), 0x02, {1})},
        {"inside the next service", attribute(chat.service, 17, uuid16(0x2A29), 0x02, {1})},
        {"more than 240 bytes", too_long},
        {"a 5-byte declaration", attribute(second.serv_handler, 17, uuid16(0x2803), 0x02, {2, 0, 18, 0, 1})},
        {"an unknown service", attribute(reinterpret_cast<void*>(uintptr_t{99}), 17, uuid16(0x2A29), 2, {1})},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, add(b.request));
    }
}

TEST_F(Ble, DatabaseHoldsTenServicesAndAHundredAttributes) {
    std::vector<void*> services;
    for (int i = 0; i < 10; ++i) {
        rsi_ble_resp_add_serv_t r{};
        ASSERT_EQ(0, sdk([&] { return rsi_ble_add_service(uuid16(static_cast<uint16_t>(0x1820 + i)), &r); }));
        services.push_back(r.serv_handler);
        if (i < 9) continue;
        for (uint16_t h = 1; h <= 100; ++h) {
            ASSERT_EQ(0, add(attribute(r.serv_handler, static_cast<uint16_t>(r.start_handle + h),
                                       uuid16(0x2A00), 0x02, {1})));
        }
        EXPECT_EQ(SL_STATUS_INVALID_PARAMETER,
                  add(attribute(r.serv_handler, static_cast<uint16_t>(r.start_handle + 101), uuid16(0x2A00),
                                2, {1})));
    }
    rsi_ble_resp_add_serv_t eleventh{};
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER,
              sdk([&] { return rsi_ble_add_service(uuid16(0x1830), &eleventh); }));
}

TEST_F(Ble, CentralSeesA128BitUuidInItsWrittenOrder) {
    const std::array<uint8_t, 16> service = {0x6E, 0x40, 0x00, 0x01, 0xB5, 0xA3, 0xF3, 0x93,
                                             0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
    std::array<uint8_t, 16> rx = service;
    rx[3] = 0x02;
    rsi_ble_resp_add_serv_t r{};
    ASSERT_EQ(0, sdk([&] { return rsi_ble_add_service(uuid128(service), &r); }));
    // The declaration carries the value UUID as the SDK's record lies in memory.
    uuid_t rx_uuid = uuid128(rx);
    Bytes declaration{0x0A, 0, static_cast<uint8_t>(r.start_handle + 2), 0};
    const auto* raw = reinterpret_cast<const uint8_t*>(&rx_uuid.val.val128);
    declaration.insert(declaration.end(), raw, raw + 16);
    ASSERT_EQ(0, add(attribute(r.serv_handler, r.start_handle + 1, uuid16(0x2803), 0x02, declaration)));
    ASSERT_EQ(0, add(attribute(r.serv_handler, r.start_handle + 2, rx_uuid, 0x0A, {'h', 'i'})));

    ble::CentralId phone = ble::add_central();
    connect(phone);
    std::map<uint16_t, ble::DiscoveredAttribute> found;
    for (const auto& a : ble::discover(phone)) found[a.handle] = a;
    const Bytes written_service(service.rbegin(), service.rend());
    const Bytes written_rx(rx.rbegin(), rx.rend());
    EXPECT_EQ(written_service, found[r.start_handle].value);
    ASSERT_EQ(19u, found[r.start_handle + 1].value.size());
    EXPECT_EQ(written_rx,
              Bytes(found[r.start_handle + 1].value.begin() + 3, found[r.start_handle + 1].value.end()));
    EXPECT_EQ(written_rx, found[r.start_handle + 2].type);
}

// ---- Advertising, filters and private addresses ----

TEST_F(Ble, FilteredAdvertisingServesOnlyTheBondedIdentityThroughItsPrivateAddress) {
    ble::CentralConfig bonded;
    bonded.use_rpa = true;
    ble::CentralId phone = ble::add_central(bonded);
    ble::CentralId stranger = ble::add_central({{0x01, 0x02, 0x03, 0x04, 0x05, 0xC6}});
    const ble::CentralConfig& p = ble::central_config(phone);
    const ble::Key local = ble::privacy().local_irk;
    EXPECT_NE(ble::Key{}, local);

    ASSERT_EQ(0, sdk([&] {
                  static const uint8_t kResponse[] = {0x03, 0x09, 'S', 'R'};
                  static const uint8_t kData[] = {0x02, 0x01, 0x06};
                  int32_t s =
                      rsi_ble_resolvlist(1, p.identity_type, p.identity.data(), p.irk.data(), local.data());
                  if (s == 0) s = rsi_ble_set_addr_resolution_enable(1, 900);
                  if (s == 0) s = rsi_ble_clear_acceptlist();
                  if (s == 0) s = rsi_ble_addto_acceptlist(p.identity.data(), p.identity_type);
                  if (s == 0) s = rsi_ble_set_advertise_data(kData, sizeof kData);
                  if (s == 0) s = rsi_ble_set_scan_response_data(kResponse, sizeof kResponse);
                  rsi_ble_req_adv_t adv{1, 0x80, 3, p.identity_type, {}, 0x100, 0x200, 3, 7};
                  memcpy(adv.direct_addr, p.identity.data(), 6);
                  if (s == 0) s = rsi_ble_start_advertising_with_values(&adv);
                  return s;
              }));
    // The list cannot change under a filter in use.
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([] { return rsi_ble_clear_acceptlist(); }));

    auto heard_by_phone = ble::scan(phone);
    auto heard_by_stranger = ble::scan(stranger);
    ASSERT_TRUE(heard_by_phone && heard_by_stranger);
    EXPECT_EQ(1, heard_by_phone->address_type);
    EXPECT_TRUE(ble::resolves(local, heard_by_phone->address));
    EXPECT_EQ((Bytes{0x03, 0x09, 'S', 'R'}), heard_by_phone->scan_response);
    EXPECT_TRUE(heard_by_stranger->scan_response.empty());
    EXPECT_EQ((Bytes{0x02, 0x01, 0x06}), heard_by_stranger->data);

    EXPECT_FALSE(ble::connect(stranger));
    EXPECT_EQ(1u, ble::central_log_of(stranger, ble::Seen::ConnectRefused).size());
    ASSERT_TRUE(ble::connect(phone));
    ASSERT_TRUE(wait_for("enhanced"));
    auto e = last<rsi_ble_event_enhance_conn_status_t>("enhanced");
    EXPECT_EQ(p.identity_type + 2, e.dev_addr_type);
    EXPECT_EQ(0, memcmp(e.dev_addr, p.identity.data(), 6));
    EXPECT_EQ(0, memcmp(e.peer_resolvlable_addr, ble::central_state(phone).address.data(), 6));
    EXPECT_EQ(0, memcmp(e.local_resolvlable_addr, heard_by_phone->address.data(), 6));
    EXPECT_EQ(1, e.role);
    uint8_t state = 0;
    EXPECT_EQ(0, sdk([&] { return rsi_ble_get_device_state(&state); }));
    EXPECT_EQ(2, state);

    // A fresh private address still resolves; without resolution it is a stranger's.
    ASSERT_TRUE(ble::disconnect(phone));
    ble::new_private_address(phone);
    ASSERT_EQ(0, sdk([&] {
                  rsi_ble_req_adv_t adv{1, 0x80, 3, p.identity_type, {}, 0x100, 0x200, 3, 7};
                  memcpy(adv.direct_addr, p.identity.data(), 6);
                  return rsi_ble_start_advertising_with_values(&adv);
              }));
    EXPECT_NE(heard_by_phone->address, ble::scan(phone)->address) << "the RPA is renewed at each start";
    ASSERT_EQ(0, sdk([] {
                  rsi_ble_stop_advertising();
                  return rsi_ble_set_addr_resolution_enable(0, 900);
              }));
    ASSERT_EQ(0, sdk([&] {
                  rsi_ble_req_adv_t adv{1, 0x80, 3, p.identity_type, {}, 0x100, 0x200, 3, 7};
                  memcpy(adv.direct_addr, p.identity.data(), 6);
                  return rsi_ble_start_advertising_with_values(&adv);
              }));
    EXPECT_FALSE(ble::connect(phone));
}

TEST_F(Ble, AdvertisingParametersAndStates) {
    const rsi_ble_req_adv_t good{1, 0x80, 0, 0, {}, 0x100, 0x200, 0, 7};
    struct Case {
        const char* what;
        rsi_ble_req_adv_t p;
        int32_t status;
    };
    rsi_ble_req_adv_t directed = good, filter = good, interval = good, channels = good, random = good;
    directed.adv_type = 0x81;
    filter.filter_type = 4;
    interval.adv_int_min = 0x300;
    channels.adv_channel_map = 0;
    random.own_addr_type = 1;
    const Case cases[] = {
        {"another advertising type", directed, SL_STATUS_NOT_SUPPORTED},
        {"filter 4", filter, SL_STATUS_INVALID_PARAMETER},
        {"minimum above maximum", interval, SL_STATUS_INVALID_PARAMETER},
        {"no channel", channels, SL_STATUS_INVALID_PARAMETER},
        {"random address never set", random, SL_STATUS_INVALID_STATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, sdk([&] { return rsi_ble_start_advertising_with_values(&c.p); }));
    }
    uint8_t too_long[32] = {};
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, sdk([&] { return rsi_ble_set_advertise_data(too_long, 32); }));
    EXPECT_EQ(0, sdk([] { return rsi_ble_stop_advertising(); })) << "stopping while idle";
    EXPECT_EQ(0, advertise());
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([] { return rsi_ble_start_advertising(); }));
    ble::Advertising a = ble::advertising();
    EXPECT_TRUE(a.on);
    EXPECT_EQ(vexa_nwp::ble_address(), a.address);
    EXPECT_EQ(0x100, a.interval_min);
    EXPECT_EQ(7, a.channel_map);
    EXPECT_EQ(0, sdk([] {
                  static const uint8_t kRandom[6] = {1, 2, 3, 4, 5, 0xC0};
                  rsi_ble_stop_advertising();
                  int32_t s = rsi_ble_set_random_address_with_value(kRandom);
                  rsi_ble_req_adv_t p{1, 0x80, 0, 0, {}, 0x100, 0x200, 3, 7};
                  return s != 0 ? s : rsi_ble_start_advertising_with_values(&p);
              }));
    EXPECT_EQ((ble::Address{1, 2, 3, 4, 5, 0xC0}), ble::advertising().address)
        << "no list entry: the random address";
}

// ---- The link ----

TEST_F(Ble, ConnectionEventsAndLinkProcedures) {
    ble::CentralConfig slow;
    slow.dle = false;
    slow.phy_2m = false;
    slow.rssi = -71;
    ble::CentralId phone = ble::add_central(slow);
    ble::Address peer = connect(phone);
    ASSERT_TRUE(wait_for("features"));
    auto features = last<rsi_ble_event_remote_features_t>("features");
    EXPECT_EQ(0, features.remote_features[0] & 0x20);
    EXPECT_EQ(0, features.remote_features[1] & 0x01);
    EXPECT_EQ("si91x_async_rx_event", seen("enhanced")[0].thread);

    ble::Address other = peer;
    other[0] ^= 1;
    int8_t rssi = 0;
    EXPECT_EQ(0, sdk([&] { return rsi_bt_get_rssi(peer.data(), &rssi); }));
    EXPECT_EQ(-71, rssi);
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, sdk([&] { return rsi_bt_get_rssi(other.data(), &rssi); }));
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([&] { return rsi_ble_set_data_len(peer.data(), 251, 17040); }));
    EXPECT_EQ(SL_STATUS_SI91X_PHY_NOT_SUPPORTED_BY_PEER,
              sdk([&] { return rsi_ble_setphy(peer.data(), 2, 2, 0); }));
    EXPECT_EQ(0, sdk([&] { return rsi_ble_conn_params_update(peer.data(), 8, 8, 0, 2000); }));
    ASSERT_TRUE(wait_for("conn_update"));
    auto update = last<rsi_ble_event_conn_update_t>("conn_update");
    EXPECT_EQ(8, update.conn_interval);
    EXPECT_EQ(2000, update.timeout);

    ble::central_config(phone).dle = true;
    ble::central_config(phone).phy_2m = true;
    EXPECT_EQ(0, sdk([&] { return rsi_ble_set_data_len(peer.data(), 251, 17040); }));
    EXPECT_EQ(0, sdk([&] { return rsi_ble_setphy(peer.data(), 2, 2, 0); }));
    ASSERT_TRUE(wait_for("data_length") && wait_for("phy"));
    EXPECT_EQ(251, last<rsi_ble_event_data_length_update_t>("data_length").MaxTxOctets);
    EXPECT_EQ(2, last<rsi_ble_event_phy_update_t>("phy").TxPhy);

    EXPECT_EQ(0, sdk([&] { return rsi_ble_disconnect(peer.data()); }));
    ASSERT_TRUE(wait_for("disconnect"));
    EXPECT_EQ(0x16, seen("disconnect")[0].status);
    EXPECT_EQ(0x13, ble::central_log_of(phone, ble::Seen::Disconnected)[0].code);
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([&] { return rsi_ble_disconnect(peer.data()); }));
}

TEST_F(Ble, LegacyConnectionCallbackWhenNoEnhancedOneIsSet) {
    register_all(false);
    ble::CentralId phone = ble::add_central();
    ASSERT_EQ(0, advertise());
    ASSERT_TRUE(ble::connect(phone));
    ASSERT_TRUE(wait_for("connect"));
    auto e = last<rsi_ble_event_conn_status_t>("connect");
    EXPECT_EQ(0, memcmp(e.dev_addr, ble::central_config(phone).identity.data(), 6));
    EXPECT_EQ(1, e.dev_addr_type);
    EXPECT_TRUE(seen("enhanced").empty());
}

TEST_F(Ble, WriteRequestIsHeldUntilTheResponseOrAnError) {
    Chat chat = add_chat_service();
    const uint16_t value = chat.start + 2;
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);

    ASSERT_TRUE(ble::write_request(phone, value, {'a', 'b', 'c'}));
    ASSERT_TRUE(ble::read(phone, value));  // waits behind the write: ATT has one request outstanding
    ASSERT_TRUE(wait_for("write"));
    auto w = last<rsi_ble_event_write_t>("write");
    EXPECT_EQ(RSI_BLE_WRITE_REQUEST, w.pkt_type);
    EXPECT_EQ(value, w.handle[0] | w.handle[1] << 8);
    EXPECT_EQ(3, w.length);
    EXPECT_EQ(0, memcmp(w.att_value, "abc", 3));
    vexa_sim::run_for(200);
    EXPECT_TRUE(ble::central_log_of(phone, ble::Seen::WriteResponse).empty());
    EXPECT_TRUE(ble::central_log_of(phone, ble::Seen::ReadResponse).empty());
    EXPECT_EQ(Bytes{7}, ble::gatt_database()[11].value) << "stored only with the response";

    ASSERT_EQ(0, sdk([&] { return rsi_ble_gatt_write_response(peer.data(), 0); }));
    ASSERT_TRUE(wait_central(phone, ble::Seen::ReadResponse));
    EXPECT_EQ((Bytes{'a', 'b', 'c'}), ble::central_log_of(phone, ble::Seen::ReadResponse)[0].bytes);

    ASSERT_TRUE(ble::write_request(phone, value, {'x'}));
    ASSERT_TRUE(wait_for("write", 2));
    ASSERT_EQ(0, sdk([&] { return rsi_ble_att_error_response(peer.data(), value, 0x12, 0x80); }));
    ASSERT_TRUE(wait_central(phone, ble::Seen::ErrorResponse));
    EXPECT_EQ(0x80, ble::central_log_of(phone, ble::Seen::ErrorResponse)[0].code);
    ASSERT_TRUE(ble::read(phone, value));
    ASSERT_TRUE(wait_central(phone, ble::Seen::ReadResponse, 2));
    EXPECT_EQ((Bytes{'a', 'b', 'c'}), ble::central_log_of(phone, ble::Seen::ReadResponse)[1].bytes);

    // A command is applied at once and answered by nobody.
    ASSERT_TRUE(ble::write_command(phone, chat.start + 5, {9}));
    ASSERT_TRUE(wait_for("write", 3));
    EXPECT_EQ(RSI_BLE_WRITE_CMD, last<rsi_ble_event_write_t>("write").pkt_type);
    EXPECT_EQ(Bytes{9}, ble::gatt_database()[14].value);

    // The stack answers what no write may change, without an event.
    ble::central_config(phone).mtu = 517;
    ASSERT_TRUE(ble::exchange_mtu(phone));
    ASSERT_TRUE(wait_central(phone, ble::Seen::MtuExchanged));
    ble::clear_central_log(phone);
    const std::pair<uint16_t, uint8_t> refused[] = {{chat.start + 1, 0x03}, {3, 0x03}, {99, 0x01}};
    for (const auto& [handle, error] : refused) ASSERT_TRUE(ble::write_request(phone, handle, {1}));
    ASSERT_TRUE(ble::write_request(phone, value, Bytes(241, 1)));
    ASSERT_TRUE(wait_central(phone, ble::Seen::ErrorResponse, 4));
    auto errors = ble::central_log_of(phone, ble::Seen::ErrorResponse);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(refused[i].second, errors[i].code) << refused[i].first;
    EXPECT_EQ(0x0D, errors[3].code);
    EXPECT_EQ(3u, seen("write").size());
}

TEST_F(Ble, PrepareAndExecuteWritesWaitLikeRequests) {
    Chat chat = add_chat_service();
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);
    ASSERT_TRUE(ble::prepare_write(phone, chat.start + 2, 0, {1, 2}));
    ASSERT_TRUE(ble::execute_write(phone, true));
    ASSERT_TRUE(wait_for("prepare"));
    EXPECT_EQ(2, last<rsi_ble_event_prepare_write_t>("prepare").length);
    EXPECT_TRUE(seen("execute").empty());
    ASSERT_EQ(0, sdk([&] { return rsi_ble_gatt_write_response(peer.data(), 0); }));
    ASSERT_TRUE(wait_for("execute"));
    EXPECT_EQ(1, last<rsi_ble_execute_write_t>("execute").exeflag);
    ASSERT_EQ(0, sdk([&] { return rsi_ble_gatt_write_response(peer.data(), 0); }));
    EXPECT_TRUE(wait_central(phone, ble::Seen::WriteResponse, 2));
}

TEST_F(Ble, IndicationsGoOneAtATimeAndTheConfirmationRaisesTheCallback) {
    Chat chat = add_chat_service();
    const uint16_t value = chat.start + 2;
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);
    subscribe(phone, chat.start + 3, 0x0002, peer);

    const uint8_t data[] = {1, 2, 3};
    uint64_t sent = vexa_sim::now_ms();
    ASSERT_EQ(0, sdk([&] { return rsi_ble_indicate_value(peer.data(), value, 3, data); }));
    EXPECT_EQ(SL_STATUS_INVALID_STATE,
              sdk([&] { return rsi_ble_indicate_value(peer.data(), value, 3, data); }));
    ASSERT_TRUE(wait_for("confirm"));
    EXPECT_GE(seen("confirm")[0].time_ms - sent, 5u);
    EXPECT_EQ(0, seen("confirm")[0].status);
    ASSERT_EQ(1u, ble::central_log_of(phone, ble::Seen::Indication).size());
    EXPECT_EQ((Bytes{1, 2, 3}), ble::central_log_of(phone, ble::Seen::Indication)[0].bytes);
    EXPECT_EQ(0, sdk([&] { return rsi_ble_indicate_value(peer.data(), value, 3, data); }));
    ASSERT_TRUE(wait_for("confirm", 2));

    ble::central_config(phone).confirm = ble::Confirm::Late;
    ble::central_config(phone).confirm_ms = 2000;
    sent = vexa_sim::now_ms();
    ASSERT_EQ(0, sdk([&] { return rsi_ble_indicate_value(peer.data(), value, 3, data); }));
    ASSERT_TRUE(wait_for("confirm", 3, 5000));
    EXPECT_GE(seen("confirm")[2].time_ms - sent, 2000u);

    ble::central_config(phone).confirm = ble::Confirm::Never;
    ASSERT_EQ(0, sdk([&] { return rsi_ble_indicate_value(peer.data(), value, 3, data); }));
    vexa_sim::run_for(10000);
    EXPECT_EQ(3u, seen("confirm").size());
    EXPECT_EQ(SL_STATUS_INVALID_STATE,
              sdk([&] { return rsi_ble_indicate_value(peer.data(), value, 3, data); }));
    // A disconnection drops the outstanding one without a callback.
    ASSERT_TRUE(ble::disconnect(phone));
    vexa_sim::run_for(100);
    EXPECT_EQ(3u, seen("confirm").size());
}

TEST_F(Ble, SubscribedValuesAreNotifiedByTheStackOnUpdate) {
    Chat chat = add_chat_service();
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);
    const uint8_t level[] = {55};
    ASSERT_EQ(0, sdk([&] { return rsi_ble_set_local_att_value(chat.start + 2, 1, level); }));
    vexa_sim::run_for(20);
    EXPECT_TRUE(ble::central_log_of(phone, ble::Seen::Notification).empty());
    subscribe(phone, chat.start + 3, 0x0001, peer);
    const Bytes long_value(30, 0xAB);
    ASSERT_EQ(0, sdk([&] { return rsi_ble_set_local_att_value(chat.start + 2, 30, long_value.data()); }));
    ASSERT_TRUE(wait_central(phone, ble::Seen::Notification));
    EXPECT_EQ(Bytes(20, 0xAB), ble::central_log_of(phone, ble::Seen::Notification)[0].bytes)
        << "MTU 23 carries 20";
    EXPECT_TRUE(ble::violations().empty());
    // A reconnected peer starts unsubscribed.
    ASSERT_TRUE(ble::disconnect(phone));
    connect(phone);
    EXPECT_EQ((Bytes{0, 0}), ble::gatt_database()[12].value);
}

// Storing a value replaces it without a notification, even for a subscribed peer: a read and the
// database see the whole value, and the central hears nothing.
TEST_F(Ble, AStoredValueIsReadWholeAndNotifiesNoOne) {
    Chat chat = add_chat_service();
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);
    subscribe(phone, chat.start + 3, 0x0001, peer);
    const Bytes value(100, 0x5C);
    ASSERT_EQ(0, sdk([&] { return rsi_ble_store_local_att_value(chat.start + 2, 100, value.data()); }));
    ASSERT_TRUE(ble::read(phone, chat.start + 2));
    ASSERT_TRUE(wait_central(phone, ble::Seen::ReadResponse));
    EXPECT_EQ(Bytes(22, 0x5C), ble::central_log_of(phone, ble::Seen::ReadResponse)[0].bytes);
    rsi_ble_resp_local_att_value_t held{};
    ASSERT_EQ(0, sdk([&] { return rsi_ble_get_local_att_value(chat.start + 2, &held); }));
    EXPECT_EQ(value, Bytes(held.data, held.data + held.data_len));
    EXPECT_TRUE(ble::central_log_of(phone, ble::Seen::Notification).empty());
    const Bytes too_long(241, 0);
    EXPECT_NE(0, sdk([&] { return rsi_ble_store_local_att_value(chat.start + 2, 241, too_long.data()); }));
    EXPECT_NE(0, sdk([&] { return rsi_ble_store_local_att_value(0x7FFF, 1, too_long.data()); }));
    EXPECT_TRUE(ble::violations().empty());
}

// Values towards the central take the stack's buffers and cross at the connection events the central
// set (30 ms), four 27-byte PDUs per event: a value longer than MTU - 3 is cut and counted, a send
// without a free buffer is refused and counted, and the stack reports once buffers are free again.
TEST_F(Ble, NotificationsTakeBuffersAndCrossAtConnectionEvents) {
    Chat chat = add_chat_service();
    const uint16_t value = chat.start + 2;
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);
    subscribe(phone, chat.start + 3, 0x0001, peer);
    const uint64_t interval_ms = ble::central_config(phone).interval * 5 / 4;
    ASSERT_EQ(30u, interval_ms);

    // At MTU 23 without an exchange a 237-byte notification carries 20 bytes.
    const Bytes long_value(237, 0x5A);
    const ble::TxCounters before = ble::tx_counters();
    ASSERT_EQ(0, sdk([&] { return rsi_ble_notify_value(peer.data(), value, 237, long_value.data()); }));
    EXPECT_EQ(before.truncated + 1, ble::tx_counters().truncated);
    ASSERT_TRUE(wait_central(phone, ble::Seen::Notification));
    EXPECT_EQ(Bytes(20, 0x5A), ble::central_log_of(phone, ble::Seen::Notification)[0].bytes);
    ble::clear_violations();

    // Four buffers: the fifth send is refused until an event has carried the first ones.
    ble::clear_central_log(phone);
    events.clear();
    const Bytes chunk(20, 0x11);
    const uint64_t start = vexa_sim::now_ms();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(0, sdk([&] { return rsi_ble_notify_value(peer.data(), value, 20, chunk.data()); })) << i;
    EXPECT_EQ(static_cast<int32_t>(SL_STATUS_SI91X_BLE_BUFFER_FULL),
              sdk([&] { return rsi_ble_set_local_att_value(value, 20, chunk.data()); }));
    EXPECT_EQ(before.refused_no_buffer + 1, ble::tx_counters().refused_no_buffer);
    ASSERT_TRUE(wait_for("buffer_free"));
    const uint64_t freed = seen("buffer_free")[0].time_ms - start;
    EXPECT_GT(freed, 0u);
    EXPECT_LE(freed, interval_ms + 5) << "the next connection event";
    EXPECT_EQ(4, last<rsi_ble_event_le_dev_buf_ind_t>("buffer_free").avail_buf_cnt);
    EXPECT_EQ(4u, ble::central_log_of(phone, ble::Seen::Notification).size()) << "one event carries four";

    // One buffer, as the firmware sets it: one notification per event, 30 ms apart.
    ASSERT_EQ(0, sdk([&] { return rsi_ble_set_wo_resp_notify_buf_info(peer.data(), 1, 1); }));
    ble::clear_central_log(phone);
    ASSERT_EQ(0, sdk([&] { return rsi_ble_notify_value(peer.data(), value, 20, chunk.data()); }));
    EXPECT_EQ(static_cast<int32_t>(SL_STATUS_SI91X_BLE_BUFFER_FULL),
              sdk([&] { return rsi_ble_notify_value(peer.data(), value, 20, chunk.data()); }));
    ASSERT_TRUE(wait_for("buffer_free", 2));
    ASSERT_EQ(0, sdk([&] { return rsi_ble_notify_value(peer.data(), value, 20, chunk.data()); }));
    ASSERT_TRUE(wait_central(phone, ble::Seen::Notification, 2));
    const auto notes = ble::central_log_of(phone, ble::Seen::Notification);
    EXPECT_EQ(interval_ms * 1000, notes[1].time_us - notes[0].time_us);
    EXPECT_TRUE(ble::violations().empty());
}

// The air's figures are the cost table's: a link starts with its MTU and PDU payload, a central sets
// its interval, and events carry its count of PDUs, at its fixed spacing when it gives one.
TEST_F(Ble, TheLinksFiguresComeFromTheCostTable) {
    vexa_chip::Costs& costs = vexa_chip::costs();
    costs.ble_att_mtu = 50;
    costs.ble_connection_interval_us = 15'000;
    costs.ble_pdus_per_event = 1;
    Chat chat = add_chat_service();
    const uint16_t value = chat.start + 2;
    ble::CentralId phone = ble::add_central();
    EXPECT_EQ(12, ble::central_config(phone).interval);
    ble::Address peer = connect(phone);
    subscribe(phone, chat.start + 3, 0x0001, peer);

    // MTU 50 without an exchange: 47 bytes of a longer value.
    const Bytes long_value(100, 0x5A);
    ASSERT_EQ(0, sdk([&] { return rsi_ble_notify_value(peer.data(), value, 100, long_value.data()); }));
    ASSERT_TRUE(wait_central(phone, ble::Seen::Notification));
    EXPECT_EQ(Bytes(47, 0x5A), ble::central_log_of(phone, ble::Seen::Notification)[0].bytes);
    ble::clear_violations();

    // One PDU per event: two short values cross one interval apart, then one fixed spacing apart.
    const Bytes chunk(20, 0x11);
    for (const uint64_t apart_us : {uint64_t{15'000}, uint64_t{2'000}}) {
        if (apart_us == 2'000) costs.ble_event_us = 2'000;
        ble::clear_central_log(phone);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(0, sdk([&] { return rsi_ble_notify_value(peer.data(), value, 20, chunk.data()); }));
        ASSERT_TRUE(wait_central(phone, ble::Seen::Notification, 2));
        const auto notes = ble::central_log_of(phone, ble::Seen::Notification);
        EXPECT_EQ(apart_us, notes[1].time_us - notes[0].time_us);
    }
    EXPECT_TRUE(ble::violations().empty());
    vexa_chip::set_timing(vexa_chip::timing());
}

TEST_F(Ble, MtuExchangeFromEitherSide) {
    struct Case {
        bool central_starts;
        uint16_t central_mtu;
        uint16_t expected;
    };
    const Case cases[] = {{true, 247, 247}, {true, 600, 517}, {false, 247, 240}, {false, 100, 100}};
    ble::CentralId phone = ble::add_central();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.central_starts << " " << c.central_mtu);
        ble::central_config(phone).mtu = c.central_mtu;
        ble::Address peer = connect(phone);
        EXPECT_EQ(23, ble::central_state(phone).mtu);
        size_t before = seen("mtu").size();
        size_t central_before = ble::central_log_of(phone, ble::Seen::MtuExchanged).size();
        if (c.central_starts) {
            ASSERT_TRUE(ble::exchange_mtu(phone));
        } else {
            ASSERT_EQ(0, sdk([&] { return rsi_ble_mtu_exchange_event(peer.data(), 240); }));
        }
        ASSERT_TRUE(wait_for("mtu", before + 1));
        ASSERT_TRUE(wait_central(phone, ble::Seen::MtuExchanged, central_before + 1));
        EXPECT_EQ(c.expected, last<rsi_ble_event_mtu_t>("mtu").mtu_size);
        EXPECT_EQ(c.expected, ble::central_state(phone).mtu);
        ASSERT_TRUE(ble::disconnect(phone));
    }
}

// ---- Pairing and reconnection ----

class Pairing : public Ble, public ::testing::WithParamInterface<bool> {
protected:
    // Pairs phone as the firmware does (Just Works); returns the encryption and key events.
    void pair(ble::CentralId phone, const ble::Address& peer) {
        ASSERT_TRUE(ble::pair(phone));
        ASSERT_TRUE(wait_for("smp_response"));
        auto request = last<rsi_bt_event_smp_resp_t>("smp_response");
        EXPECT_EQ(3, request.io_cap);
        EXPECT_EQ(GetParam() ? 0x09 : 0x01, request.auth_req);
        ASSERT_EQ(0, sdk([&] { return rsi_ble_smp_pair_response(peer.data(), 3, 1); }));
        ASSERT_TRUE(wait_for("keys"));
    }
};

TEST_P(Pairing, JustWorksGivesTheKeyInForceAndTheKeyDistribution) {
    ble::CentralConfig config;
    config.secure_connections = GetParam();
    ble::CentralId phone = ble::add_central(config);
    ble::Address peer = connect(phone);
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([&] { return rsi_ble_smp_pair_response(peer.data(), 3, 1); }));
    pair(phone, peer);

    ASSERT_EQ(1u, seen("encrypted").size());
    std::vector<std::string> order;
    for (const Event& e : events) order.push_back(e.kind);
    EXPECT_LT(std::find(order.begin(), order.end(), "encrypted"),
              std::find(order.begin(), order.end(), "keys"));
    auto enc = last<rsi_bt_event_encryption_enabled_t>("encrypted");
    auto keys = last<rsi_bt_event_le_security_keys_t>("keys");
    std::optional<ble::Bond> bond = ble::central_state(phone).bond;
    ASSERT_TRUE(bond);
    EXPECT_EQ(1, enc.enabled);
    EXPECT_EQ(GetParam() ? 1 : 0, enc.sc_enable);
    EXPECT_EQ(0, memcmp(enc.localltk, bond->ltk.data(), 16));
    EXPECT_EQ(bond->ediv, enc.localediv);
    EXPECT_EQ(0, memcmp(enc.localrand, bond->rand.data(), 8));
    if (GetParam()) {
        EXPECT_EQ(0, enc.localediv);
        EXPECT_EQ(1, last<rsi_bt_event_sc_method_t>("sc_method").sc_method) << "Just Works";
    } else {
        EXPECT_TRUE(seen("sc_method").empty());
    }
    EXPECT_NE(ble::Key{}, bond->ltk);

    const ble::CentralConfig& p = ble::central_config(phone);
    EXPECT_EQ(0, memcmp(keys.local_irk, ble::privacy().local_irk.data(), 16));
    EXPECT_EQ(0, memcmp(keys.remote_irk, p.irk.data(), 16));
    EXPECT_EQ(p.identity_type, keys.Identity_addr_type);
    EXPECT_EQ(0, memcmp(keys.Identity_addr, p.identity.data(), 6));
    EXPECT_EQ(0, memcmp(keys.dev_addr, peer.data(), 6));
    EXPECT_EQ(ble::privacy().local_irk, bond->device_irk);
    EXPECT_EQ(vexa_nwp::ble_address(), bond->device_identity);
    EXPECT_TRUE(ble::central_state(phone).encrypted);
}

TEST_P(Pairing, ReconnectionEncryptsWithTheStoredKeyAndDropsOnAWrongOne) {
    ble::CentralConfig config;
    config.secure_connections = GetParam();
    config.use_rpa = true;
    ble::CentralId phone = ble::add_central(config);
    ble::Address first = connect(phone);
    pair(phone, first);
    const auto stored = last<rsi_bt_event_encryption_enabled_t>("encrypted");
    const uint8_t reply = static_cast<uint8_t>(stored.enabled | stored.sc_enable << 7 | 1);
    ASSERT_TRUE(ble::disconnect(phone));

    struct Case {
        ble::KeyChoice key;
        bool encrypts;
    };
    for (const Case& c : {Case{ble::KeyChoice::Stored, true}, Case{ble::KeyChoice::Wrong, false}}) {
        SCOPED_TRACE(c.encrypts);
        ble::new_private_address(phone);
        ble::Address peer = connect(phone);
        EXPECT_NE(first, peer) << "a fresh private address, unresolved";
        size_t requests = seen("ltk_request").size(), encrypted = seen("encrypted").size();
        size_t drops = seen("disconnect").size();
        ASSERT_TRUE(ble::encrypt(phone, c.key));
        ASSERT_TRUE(wait_for("ltk_request", requests + 1));
        auto request = last<rsi_bt_event_le_ltk_request_t>("ltk_request");
        EXPECT_EQ(stored.localediv, request.localediv);
        EXPECT_EQ(0, memcmp(request.localrand, stored.localrand, 8));
        ASSERT_EQ(0, sdk([&] { return rsi_ble_ltk_req_reply(peer.data(), reply, stored.localltk); }));
        if (c.encrypts) {
            ASSERT_TRUE(wait_for("encrypted", encrypted + 1));
            auto enc = last<rsi_bt_event_encryption_enabled_t>("encrypted");
            EXPECT_EQ(0, memcmp(enc.localltk, stored.localltk, 16));
            EXPECT_EQ(stored.localediv, enc.localediv);
            EXPECT_EQ(stored.sc_enable, enc.sc_enable);
            EXPECT_TRUE(ble::central_state(phone).encrypted);
            ASSERT_TRUE(ble::disconnect(phone));
        } else {
            ASSERT_TRUE(wait_for("disconnect", drops + 1));
            EXPECT_EQ(0x3D, seen("disconnect").back().status);
            EXPECT_EQ(0x3D, ble::central_log_of(phone, ble::Seen::Disconnected).back().code);
            EXPECT_EQ(encrypted, seen("encrypted").size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Legacy, Pairing, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(SecureConnections, Pairing, testing::Values(true));

// ---- The link layer's capture ----

struct CapturedPdu {
    uint64_t time_us;
    uint32_t access_address;
    uint8_t header;
    Bytes payload;  // between header and CRC
};

constexpr uint32_t kAdvertisingAccessAddress = 0x8E89BED6;

// A capture of the BLE air for this test's process, read back as the PDUs written so far.
class CaptureFile {
public:
    CaptureFile() : path_(testing::TempDir() + "ble_capture_" + std::to_string(getpid()) + ".pcap") {
        std::string error;
        EXPECT_TRUE(vexa_nwp::ble_pcap_open(path_, error)) << error;
    }
    ~CaptureFile() { std::remove(path_.c_str()); }

    std::vector<CapturedPdu> read() const {
        std::ifstream in(path_, std::ios::binary);
        const Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto u32 = [&data](size_t at) {
            uint32_t value = 0;
            memcpy(&value, &data[at], 4);
            return value;
        };
        std::vector<CapturedPdu> pdus;
        if (data.size() < 24 || u32(20) != 251) {
            ADD_FAILURE() << "not a capture of the Bluetooth LE link-layer link type";
            return pdus;
        }
        for (size_t at = 24; at + 16 <= data.size(); at += 16 + u32(at + 8)) {
            const size_t pdu = at + 16, length = u32(at + 8);
            pdus.push_back({uint64_t{u32(at)} * 1000000 + u32(at + 4), u32(pdu), data[pdu + 4],
                            Bytes(data.begin() + pdu + 6, data.begin() + pdu + length - 3)});
        }
        return pdus;
    }

    // The link's data PDUs, from the access address its CONNECT_IND gave.
    std::vector<CapturedPdu> link_pdus() const {
        const std::vector<CapturedPdu> pdus = read();
        uint32_t link = 0;
        std::vector<CapturedPdu> on_link;
        for (const CapturedPdu& p : pdus) {
            if (p.access_address == kAdvertisingAccessAddress && (p.header & 0x0F) == 5)
                memcpy(&link, &p.payload[12], 4);
            else if (link != 0 && p.access_address == link)
                on_link.push_back(p);
        }
        return on_link;
    }

    // The L2CAP PDUs of one channel (4 ATT, 6 SMP) that the link's data PDUs carry, their parts joined.
    std::vector<Bytes> channel(uint16_t cid) const {
        std::vector<std::pair<uint16_t, Bytes>> l2cap;
        for (const CapturedPdu& p : link_pdus()) {
            if ((p.header & 0x03) == 2) {
                l2cap.emplace_back(static_cast<uint16_t>(p.payload[2] | p.payload[3] << 8),
                                   Bytes(p.payload.begin() + 4, p.payload.end()));
            } else if (!l2cap.empty()) {
                l2cap.back().second.insert(l2cap.back().second.end(), p.payload.begin(), p.payload.end());
            }
        }
        std::vector<Bytes> found;
        for (auto& [channel_id, pdu] : l2cap) {
            if (channel_id == cid) found.push_back(std::move(pdu));
        }
        return found;
    }

private:
    std::string path_;
};

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes le16_bytes(uint16_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

TEST_F(Ble, CaptureHoldsTheAttExchangesAndAValueCutAsItsPartsCrossTheConnectionEvents) {
    CaptureFile capture;
    Chat chat = add_chat_service();
    const uint16_t value = chat.start + 2, cccd = chat.start + 3, command_only = chat.start + 5;
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);
    subscribe(phone, cccd, 0x0001, peer);
    ASSERT_TRUE(ble::exchange_mtu(phone));
    ASSERT_TRUE(ble::read(phone, value));
    ASSERT_TRUE(ble::read(phone, command_only));
    ASSERT_TRUE(wait_central(phone, ble::Seen::ErrorResponse));
    const Bytes long_value(150, 0x5A);
    ASSERT_EQ(0, sdk([&] { return rsi_ble_notify_value(peer.data(), value, 150, long_value.data()); }));
    ASSERT_TRUE(wait_central(phone, ble::Seen::Notification));

    // Requests and answers in turn, then the notification, each as ATT carries it.
    const std::vector<Bytes> expected = {joined({{0x12}, le16_bytes(cccd), {0x01, 0x00}}),
                                         {0x13},
                                         {0x02, 247, 0},
                                         joined({{0x03}, le16_bytes(517)}),
                                         joined({{0x0A}, le16_bytes(value)}),
                                         {0x0B, 7},
                                         joined({{0x0A}, le16_bytes(command_only)}),
                                         joined({{0x01, 0x0A}, le16_bytes(command_only), {0x02}}),
                                         joined({{0x1B}, le16_bytes(value), long_value})};
    EXPECT_EQ(expected, capture.channel(4));

    // 157 bytes of L2CAP in parts of 27: four cross at one connection event, the last two 30 ms later,
    // each with the sequence bit after the one before.
    const std::vector<CapturedPdu> pdus = capture.link_pdus();
    ASSERT_GE(pdus.size(), 6u);
    const std::vector<CapturedPdu> parts(pdus.end() - 6, pdus.end());
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i == 0 ? 2 : 1, parts[i].header & 0x03) << "a start, then continuations";
        EXPECT_EQ(i < 5 ? 27u : 22u, parts[i].payload.size());
        EXPECT_EQ(i < 4 ? 0u : 30000u, parts[i].time_us - parts[0].time_us);
        if (i > 0) {
            EXPECT_NE(parts[i].header & 0x08, parts[i - 1].header & 0x08) << "SN";
        }
    }
}

TEST_P(Pairing, CaptureHoldsThePairingStepsTheModelComputes) {
    CaptureFile capture;
    ble::CentralConfig config;
    config.secure_connections = GetParam();
    ble::CentralId phone = ble::add_central(config);
    ble::Address peer = connect(phone);
    pair(phone, peer);
    ASSERT_TRUE(wait_central(phone, ble::Seen::Paired));

    const std::vector<Bytes> smp = capture.channel(6);
    std::vector<uint8_t> codes;
    for (const Bytes& pdu : smp) codes.push_back(pdu.at(0));
    // Legacy pairing's confirm and random values are not computed by the model, so none are written.
    const std::vector<uint8_t> expected_codes =
        GetParam() ? std::vector<uint8_t>{1, 2, 0x0C, 0x0C, 3, 4, 4, 0x0D, 0x0D, 8, 9, 8, 9}
                   : std::vector<uint8_t>{1, 2, 6, 7, 8, 9, 6, 7, 8, 9};
    ASSERT_EQ(expected_codes, codes);
    if (GetParam()) {
        EXPECT_EQ(65u, smp[2].size()) << "the central's public key";
        EXPECT_EQ(65u, smp[3].size()) << "the device's";
    }

    // The keys each side distributes are the ones its events and the central's bond hold.
    const auto enc = last<rsi_bt_event_encryption_enabled_t>("encrypted");
    const auto keys = last<rsi_bt_event_le_security_keys_t>("keys");
    const ble::CentralConfig& c = ble::central_config(phone);
    const ble::Key irk = ble::privacy().local_irk;
    const ble::Address identity = vexa_nwp::ble_address();
    std::vector<Bytes> distributed;
    if (!GetParam()) {
        distributed.push_back(joined({{0x06}, Bytes(enc.localltk, enc.localltk + 16)}));
        distributed.push_back(
            joined({{0x07}, le16_bytes(enc.localediv), Bytes(enc.localrand, enc.localrand + 8)}));
    }
    distributed.push_back(joined({{0x08}, Bytes(irk.begin(), irk.end())}));
    distributed.push_back(joined({{0x09, 0x00}, Bytes(identity.begin(), identity.end())}));
    if (!GetParam()) {
        distributed.push_back(joined({{0x06}, Bytes(keys.remote_ltk, keys.remote_ltk + 16)}));
        distributed.push_back(joined({{0x07},
                                      le16_bytes(static_cast<uint16_t>(keys.remote_ediv)),
                                      Bytes(keys.remote_rand, keys.remote_rand + 8)}));
    }
    distributed.push_back(joined({{0x08}, Bytes(c.irk.begin(), c.irk.end())}));
    distributed.push_back(joined({{c.identity_type}, Bytes(c.identity.begin(), c.identity.end())}));
    distributed.back().insert(distributed.back().begin(), 0x09);
    EXPECT_EQ(distributed,
              std::vector<Bytes>(smp.end() - static_cast<std::ptrdiff_t>(distributed.size()), smp.end()));
}

TEST_F(Ble, PairingFailuresReachTheSmpFailedCallback) {
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);
    // Unanswered: the central's SMP time-out.
    ASSERT_TRUE(ble::pair(phone));
    ASSERT_TRUE(wait_for("smp_failed", 1, 31000));
    EXPECT_EQ(SL_STATUS_TIMEOUT, seen("smp_failed")[0].status);
    EXPECT_EQ(1u, ble::central_log_of(phone, ble::Seen::PairingFailed).size());
    // Aborted by the central.
    ASSERT_TRUE(ble::pair(phone));
    ASSERT_TRUE(wait_for("smp_response", 2));
    ASSERT_TRUE(ble::abort_pairing(phone, 0x05));
    ASSERT_TRUE(wait_for("smp_failed", 2));
    EXPECT_EQ(0x4B05, seen("smp_failed")[1].status);
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([&] { return rsi_ble_smp_pair_response(peer.data(), 3, 1); }));
    // A central that insists on MITM gives up on Just Works.
    ble::central_config(phone).require_mitm = true;
    ASSERT_TRUE(ble::pair(phone));
    ASSERT_TRUE(wait_for("smp_response", 3));
    ASSERT_EQ(0, sdk([&] { return rsi_ble_smp_pair_response(peer.data(), 3, 1); }));
    ASSERT_TRUE(wait_for("smp_failed", 3));
    EXPECT_EQ(0x4B03, seen("smp_failed")[2].status);
    EXPECT_TRUE(seen("keys").empty());
}

TEST_F(Ble, NegativeLtkReplyLeavesTheLinkUnencrypted) {
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);
    ASSERT_TRUE(ble::encrypt(phone, ble::KeyChoice::Wrong));
    ASSERT_TRUE(wait_for("ltk_request"));
    ASSERT_EQ(0, sdk([&] { return rsi_ble_ltk_req_reply(peer.data(), 0, nullptr); }));
    ASSERT_TRUE(wait_central(phone, ble::Seen::EncryptionRefused));
    EXPECT_TRUE(ble::central_state(phone).connected);
    EXPECT_FALSE(ble::central_state(phone).encrypted);
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([&] { return rsi_ble_ltk_req_reply(peer.data(), 0, nullptr); }));
}

// ---- Privacy ----

TEST(BlePrivacy, AhMatchesTheReferenceVectorAndRpasResolveOnlyUnderTheirIrk) {
    // IRK ec0234a357c8ad05341010a60a397d9b, prand 708194: hash 0dfbaa.
    const ble::Key irk = {0x9b, 0x7d, 0x39, 0x0a, 0xa6, 0x10, 0x10, 0x34,
                          0x05, 0xad, 0xc8, 0x57, 0xa3, 0x34, 0x02, 0xec};
    EXPECT_EQ(0x0dfbaau, ble::ah(irk, 0x708194));
    const ble::Address rpa = ble::make_rpa(irk, 0x308194);
    EXPECT_EQ(0x40, rpa[5] & 0xC0);
    EXPECT_TRUE(ble::resolves(irk, rpa));
    ble::Key other = irk;
    other[0] ^= 1;
    EXPECT_FALSE(ble::resolves(other, rpa));
    ble::Address altered = rpa;
    altered[0] ^= 1;
    EXPECT_FALSE(ble::resolves(irk, altered));
}

TEST_F(Ble, PrivacyListsAndTheLocalIrk) {
    const ble::Key generated = ble::privacy().local_irk;
    nwp_test::init();
    EXPECT_EQ(generated, ble::privacy().local_irk) << "made from the device secret";
    const ble::Key replaced{1, 2, 3};
    ASSERT_EQ(0, sdk([&] { return rsi_ble_set_local_irk_value(replaced.data()); }));
    EXPECT_EQ(replaced, ble::privacy().local_irk);

    uint8_t size = 0;
    ASSERT_EQ(0, sdk([&] { return rsi_ble_get_resolving_list_size(&size); }));
    EXPECT_EQ(8, size);
    const ble::Key irk{9};
    auto entry = [&](uint8_t n, const ble::Key& peer_irk) {
        return sdk([&] {
            const uint8_t address[6] = {n, 0, 0, 0, 0, 0xC0};
            return rsi_ble_resolvlist(1, 1, address, peer_irk.data(), replaced.data());
        });
    };
    for (uint8_t n = 0; n < 8; ++n) ASSERT_EQ(0, entry(n, irk));
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, entry(8, irk)) << "full";
    ble::Key other_irk{7};
    EXPECT_EQ(0, entry(3, other_irk)) << "the same identity is replaced";
    EXPECT_EQ(8u, ble::resolving_list().size());
    EXPECT_EQ(other_irk, ble::resolving_list()[3].peer_irk);
    const uint8_t unknown[6] = {0x55};
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER,
              sdk([&] { return rsi_ble_resolvlist(2, 1, unknown, nullptr, nullptr); }));
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, sdk([] { return rsi_ble_set_addr_resolution_enable(2, 900); }));
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, sdk([] { return rsi_ble_set_addr_resolution_enable(1, 0); }));
    ASSERT_EQ(0, sdk([] { return rsi_ble_set_addr_resolution_enable(1, 900); }));
    ASSERT_EQ(0, advertise());
    EXPECT_EQ(SL_STATUS_INVALID_STATE,
              sdk([] { return rsi_ble_resolvlist(3, 0, nullptr, nullptr, nullptr); }));
    ASSERT_EQ(0, sdk([] {
                  rsi_ble_stop_advertising();
                  return rsi_ble_resolvlist(3, 0, nullptr, nullptr, nullptr);
              }));
    EXPECT_TRUE(ble::resolving_list().empty());

    for (uint8_t n = 0; n < 8; ++n) {
        const uint8_t address[6] = {n};
        ASSERT_EQ(0, sdk([&] { return rsi_ble_addto_acceptlist(address, 0); }));
    }
    const uint8_t known[6] = {0}, ninth[6] = {8};
    EXPECT_EQ(0, sdk([&] { return rsi_ble_addto_acceptlist(known, 0); })) << "already there";
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, sdk([&] { return rsi_ble_addto_acceptlist(ninth, 0); }));
    EXPECT_EQ(8u, ble::accept_list().size());

    nwp_test::init();
    EXPECT_EQ(generated, ble::privacy().local_irk);
    EXPECT_TRUE(ble::accept_list().empty());
}

TEST_F(Ble, OwnPrivateAddressIsRenewedEveryTimeout) {
    const ble::Key local = ble::privacy().local_irk;
    const ble::Key peer_irk{5};
    const uint8_t peer[6] = {1, 2, 3, 4, 5, 0xC0};
    ASSERT_EQ(0, sdk([&] {
                  int32_t s = rsi_ble_resolvlist(1, 1, peer, peer_irk.data(), local.data());
                  if (s == 0) s = rsi_ble_set_addr_resolution_enable(1, 60);
                  rsi_ble_req_adv_t adv{1, 0x80, 0, 1, {}, 0x100, 0x200, 3, 7};
                  memcpy(adv.direct_addr, peer, 6);
                  return s != 0 ? s : rsi_ble_start_advertising_with_values(&adv);
              }));
    const ble::Address first = ble::advertising().address;
    vexa_sim::run_for(59000);
    EXPECT_EQ(first, ble::advertising().address);
    vexa_sim::run_for(2000);
    const ble::Address second = ble::advertising().address;
    EXPECT_NE(first, second);
    EXPECT_TRUE(ble::resolves(local, first) && ble::resolves(local, second));
}

// ---- Power and gates ----

TEST_F(Ble, DeinitEndsTheLinkWithASupervisionTimeoutSeenByTheCentral) {
    ble::CentralId phone = ble::add_central();
    connect(phone);
    uint64_t start = vexa_sim::now_ms();
    ASSERT_EQ(SL_STATUS_OK, call([] { return sl_wifi_deinit(); }));
    ASSERT_TRUE(wait_central(phone, ble::Seen::Disconnected, 1, 10000));
    auto d = ble::central_log_of(phone, ble::Seen::Disconnected)[0];
    EXPECT_EQ(0x08, d.code);
    EXPECT_GE(d.time_us / 1000 - start, 5000u);
    EXPECT_TRUE(seen("disconnect").empty());
    EXPECT_FALSE(ble::scan(phone));
    uint8_t address[6];
    EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, sdk([&] { return rsi_bt_get_local_device_address(address); }));
    // A boot starts from the built-in database and an empty list.
    nwp_test::init();
    EXPECT_EQ(9u, ble::gatt_database().size());
}

TEST_F(Ble, LinkLossIsNoticedAfterTheSupervisionTimeout) {
    ble::CentralId phone = ble::add_central();
    connect(phone);
    uint64_t start = vexa_sim::now_ms();
    ASSERT_TRUE(ble::lose_link(phone));
    ASSERT_TRUE(wait_for("disconnect", 1, 10000));
    EXPECT_EQ(0x08, seen("disconnect")[0].status);
    EXPECT_GE(seen("disconnect")[0].time_ms - start, 5000u);
}

TEST_F(Ble, CallsOutsideTheBleGateAreRefused) {
    uint8_t state;
    ASSERT_EQ(SL_STATUS_OK, call([] { return sl_wifi_deinit(); }));
    EXPECT_EQ(SL_STATUS_NOT_INITIALIZED, sdk([&] { return rsi_ble_get_device_state(&state); }));
    nwp_test::init(nwp_test::config_with(SL_WIFI_CLIENT_MODE, SL_WIFI_SYSTEM_WLAN_MODE));
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([&] { return rsi_ble_get_device_state(&state); }));
    nwp_test::init(nwp_test::config_with(SL_WIFI_CLIENT_MODE, SL_WIFI_SYSTEM_BLE_MODE));
    EXPECT_EQ(0, sdk([&] { return rsi_ble_get_device_state(&state); }));
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER, sdk([] {
                  static const char kName[] = "a name of fifty characters, one more than it holds";
                  return rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>(kName));
              }));
    rsi_bt_resp_get_local_name_t name{};
    EXPECT_EQ(0, sdk([&] {
                  int32_t s = rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>("VAXO Rim"));
                  return s != 0 ? s : rsi_bt_get_local_name(&name);
              }));
    EXPECT_EQ(8, name.name_len);
    EXPECT_STREQ("VAXO Rim", reinterpret_cast<const char*>(name.name));
    EXPECT_EQ((Bytes{'V', 'A', 'X', 'O', ' ', 'R', 'i', 'm'}), ble::gatt_database()[2].value);
}

TEST(BleHelpers, AddressTextAndAdvertisedName) {
    uint8_t text[18];
    const uint8_t address[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    rsi_6byte_dev_address_to_ascii(text, address);
    EXPECT_STREQ("AB:89:67:45:23:01", reinterpret_cast<const char*>(text));
    struct Case {
        Bytes data;
        const char* name;
    };
    const Case cases[] = {
        {{0x02, 0x01, 0x06, 0x05, 0x09, 'N', 'o', 't', 'e'}, "Note"},
        {{0x03, 0x08, 'S', 'h'}, "Sh"},
        {{0x02, 0x01, 0x06}, ""},
        {{0x02, 0x01, 0x06, 0x09, 0x09, 'c', 'u', 't'}, ""},  // a field running past the data
    };
    for (const Case& c : cases) {
        uint8_t name[32];
        memset(name, 0xEE, sizeof name);
        BT_LE_ADPacketExtract(name, c.data.data(), static_cast<uint8_t>(c.data.size()));
        EXPECT_STREQ(c.name, reinterpret_cast<const char*>(name));
    }
}

// ---- Violations ----

TEST_F(Ble, EveryViolationKindIsLogged) {
    Chat chat = add_chat_service();
    const uint16_t value = chat.start + 2;
    ble::CentralId phone = ble::add_central();
    ble::Address peer = connect(phone);
    const Bytes data(30, 1);

    const Bytes too_long(241, 1);
    EXPECT_EQ(SL_STATUS_INVALID_PARAMETER,
              sdk([&] { return rsi_ble_notify_value(peer.data(), value, 241, too_long.data()); }));
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([&] { return rsi_ble_gatt_write_response(peer.data(), 0); }));
    EXPECT_EQ(SL_STATUS_INVALID_STATE, sdk([&] { return rsi_ble_indicate_confirm(peer.data()); }));
    EXPECT_EQ(0, sdk([&] { return rsi_ble_notify_value(peer.data(), value, 3, data.data()); }));
    EXPECT_EQ(0, sdk([&] { return rsi_ble_indicate_value(peer.data(), value, 30, data.data()); }));
    EXPECT_EQ(SL_STATUS_INVALID_STATE,
              sdk([&] { return rsi_ble_indicate_value(peer.data(), value, 3, data.data()); }));
    ASSERT_TRUE(wait_central(phone, ble::Seen::Indication));
    EXPECT_EQ(20u, ble::central_log_of(phone, ble::Seen::Indication)[0].bytes.size());

    // The central sends an indication of its own: a confirmation is then due, once.
    ASSERT_TRUE(ble::send_to_device(phone, 0x30, {5}, true));
    ASSERT_TRUE(wait_for("write"));
    EXPECT_EQ(RSI_BLE_INDICATION, last<rsi_ble_event_write_t>("write").pkt_type);
    EXPECT_EQ(0, sdk([&] { return rsi_ble_indicate_confirm(peer.data()); }));

    ASSERT_TRUE(ble::write_request(phone, value, {1}));
    ASSERT_TRUE(wait_for("write", 2));
    ASSERT_TRUE(wait_for("disconnect", 1, 31000));
    EXPECT_EQ(0x13, seen("disconnect")[0].status);
    EXPECT_EQ(1u, ble::central_log_of(phone, ble::Seen::TimedOut).size());

    using V = ble::Violation;
    const std::vector<V> expected = {V::ResponseWithoutRequest,   V::ConfirmWithoutIndication,
                                     V::UnsubscribedNotification, V::UnsubscribedIndication,
                                     V::ValueLongerThanMtu,       V::IndicationBeforeConfirmation,
                                     V::RequestUnanswered};
    std::vector<V> kinds;
    for (const auto& v : ble::violations()) kinds.push_back(v.kind);
    EXPECT_EQ(expected, kinds);
}

}  // namespace
