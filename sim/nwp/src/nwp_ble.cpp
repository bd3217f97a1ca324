// The BLE half of the model: a peripheral stack with one link (GATT server, advertising, the link's
// procedures, Just Works pairing, privacy) and the scripted centrals on the other side of the air.
// Everything runs under the model's lock; a PDU crossing the air is a timed action, and an action of
// an ended link finds its epoch changed and does nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "mbedtls/sha256.h"
#include "nwp_ble_i.h"
#include "nwp_model_i.h"
#include "vexa_nwp_ble_port.h"
#include "vexa_nwp_crypto.h"
#include "vexa_sim_context.h"

namespace vexa_nwp::ble {

namespace {

constexpr size_t kMaxServices = 10;
constexpr size_t kMaxAppAttributes = 100;
constexpr size_t kListCapacity = 8;
constexpr size_t kMaxValue = RSI_DEV_ATT_LEN;
constexpr size_t kMaxAdvData = RSI_BLE_MAX_ADV_DATA_LEN;
constexpr size_t kMaxName = 49;
constexpr uint16_t kFirstAppHandle = 10;
constexpr uint16_t kDefaultMtu = 23;
constexpr uint16_t kDefaultDataLength = 27;
constexpr size_t kAttL2capHeaders = 3 + 4;  // a notification's opcode and handle, L2CAP's length and CID

constexpr uint16_t kUuidPrimaryService = 0x2800;
constexpr uint16_t kUuidCharacteristic = 0x2803;
constexpr uint16_t kUuidCccd = 0x2902;

constexpr uint8_t kAttInvalidHandle = 0x01;
constexpr uint8_t kAttReadNotPermitted = 0x02;
constexpr uint8_t kAttWriteNotPermitted = 0x03;
constexpr uint8_t kAttInvalidLength = 0x0D;

constexpr uint16_t kReasonSupervision = 0x08;
constexpr uint16_t kReasonRemoteUser = 0x13;
constexpr uint16_t kReasonLocalHost = 0x16;
constexpr uint16_t kReasonMic = 0x3D;

constexpr uint8_t kSmpAuthBonding = 0x01;
constexpr uint8_t kSmpAuthMitm = 0x04;
constexpr uint8_t kSmpAuthSc = 0x08;
constexpr uint8_t kSmpKeyEnc = 0x01;
constexpr uint8_t kSmpKeyId = 0x02;
constexpr uint8_t kSmpNoInputNoOutput = 0x03;
constexpr uint8_t kSmpReasonAuthRequirements = 0x03;
constexpr uint8_t kSmpReasonConfirmFailed = 0x04;
constexpr uint8_t kScJustWorks = 1;
constexpr uint16_t kSmpFailedBase = 0x4B00;  // the stack's status for a peer's Pairing Failed reason

using Bytes = std::vector<uint8_t>;

Bytes le16(uint16_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

struct Attr {
    Bytes type;
    uint8_t property;
    uint16_t config;
    Bytes value;
    bool builtin;
};

enum class Held { Write, Prepare, Execute };
struct HeldRequest {
    Held kind;
    uint16_t handle;
    Bytes value;
};

enum class Smp { Idle, AwaitResponse, Running };

struct LtkAsk {
    Key key;
    uint16_t ediv;
    std::array<uint8_t, 8> rand;
};

// A value towards the central in one of the stack's buffers, its PDUs still to cross.
struct TxPacket {
    uint16_t handle;
    Bytes bytes;
    bool indicate;
    size_t pdus_left;
};

struct Link {
    bool up = false;
    bool lost = false;  // the central is gone; the device notices at the supervision time-out
    CentralId central = -1;
    Address peer{};  // as the connection event gave it
    uint8_t peer_type = 0;
    Address air{};  // what the central connected from
    uint8_t air_type = 0;
    Address local{};  // what the device advertised from
    uint8_t local_type = 0;
    bool local_private = false;
    uint16_t mtu = kDefaultMtu;
    uint16_t interval = 24, latency = 0, timeout = 500;
    uint64_t anchor_us = 0;  // a connection event's time: they follow every interval from it
    uint16_t data_length = kDefaultDataLength;
    uint8_t buffers = 0;         // notification and indication buffers
    std::deque<TxPacket> tx;     // in the buffers, in order
    bool refused = false;        // a send found no buffer since the last report
    bool event_pending = false;  // the next connection event is scheduled
    std::optional<HeldRequest> held;
    bool indication_unconfirmed = false;
    bool central_indication = false;
    Smp smp = Smp::Idle;
    std::array<uint8_t, 7> preq{};
    bool encrypted = false;
    std::optional<LtkAsk> ltk_ask;
};

struct Stack {
    std::map<uint16_t, Attr> attrs;
    std::vector<uint16_t> services;  // start handles
    size_t app_attributes = 0;
    std::string name;
    std::optional<Address> random_address;
    Key local_irk{};
    Bytes adv_data, scan_response;
    bool advertising = false;
    rsi_ble_req_adv_t params{};
    Address adv_address{};
    uint8_t adv_address_type = 0;
    bool adv_private = false;
    std::vector<ListEntry> accept, resolving;
    bool resolution = false;
    uint16_t rpa_timeout_s = 900;
    std::vector<std::pair<ListEntry, uint8_t>> privacy_modes;
    std::optional<std::pair<uint8_t, uint8_t>> buffer_info;
    Link link;
};

enum class Op { Mtu, Read, Write, Prepare, Execute };
struct Request {
    Op op;
    uint16_t handle = 0;
    uint16_t offset = 0;
    Bytes value;
    bool write = true;  // execute: write or cancel
};

struct Central {
    CentralId id = 0;
    CentralConfig config;
    Address rpa{};
    std::vector<CentralEvent> log;
    bool connected = false;
    uint32_t epoch = 0;  // the link's, while connected
    uint16_t mtu = kDefaultMtu;
    bool encrypted = false;
    std::deque<Request> queue;
    std::optional<Request> in_flight;
    uint32_t serial = 0;  // of the request in flight, for its time-out
    bool pairing = false;
    uint32_t pairing_serial = 0;
    std::optional<Bond> bond;
};

struct Ble {
    Settings settings;
    Stack stack;
    uint32_t epoch = 1;            // of the link; bumped when it ends and when the NWP goes off
    std::deque<Central> centrals;  // references stay valid as centrals are added
    std::vector<ViolationRecord> violations;
    TxCounters tx_counters{};
    uint32_t next_serial = 1;
};

Ble& ble() {
    static Ble state;
    return state;
}
Stack& stack() {
    return ble().stack;
}
Link& link() {
    return ble().stack.link;
}

uint64_t pdu_us() {
    return ble().settings.pdu_us;
}

void violation(Violation kind, uint16_t handle) {
    ble().violations.push_back({now_us(), kind, handle});
}

void note(Central& central, Seen kind, uint16_t handle = 0, Bytes bytes = {}, uint16_t code = 0) {
    central.log.push_back({now_us(), kind, handle, std::move(bytes), code});
}

Central* central_of_link() {
    Link& l = link();
    if (!l.up || l.central < 0) return nullptr;
    return &ble().centrals[static_cast<size_t>(l.central)];
}

template <typename Record>
void raise(EventId id, const Record& record, uint16_t status = 0) {
    if (!model().up) return;
    Bytes bytes(sizeof(EventHeader) + sizeof(Record));
    EventHeader header{static_cast<uint16_t>(id), status, 0};
    memcpy(bytes.data(), &header, sizeof header);
    memcpy(bytes.data() + sizeof header, &record, sizeof record);
    queue_event(kBleEvent | static_cast<uint16_t>(id), bytes.data(), bytes.size());
}

uint64_t interval_us() {
    return ble().settings.chip_timing ? uint64_t{link().interval} * 1250 : pdu_us();
}

// From now to the n-th connection event after now.
uint64_t until_event(int n) {
    const uint64_t step = interval_us();
    const uint64_t now = now_us();
    const uint64_t since = now > link().anchor_us ? now - link().anchor_us : 0;
    return step - since % step + uint64_t(n - 1) * step;
}

// Runs action at the n-th connection event from now if the link it belongs to still stands.
void over_air(int pdus, std::function<void()> action) {
    uint32_t epoch = ble().epoch;
    schedule_after_us(until_event(pdus), [epoch, action = std::move(action)] {
        if (ble().epoch == epoch && link().up) action();
    });
}

// The same towards the central, which hears nothing of a lost link.
void to_central(int pdus, std::function<void(Central&)> action) {
    over_air(pdus, [action = std::move(action)] {
        Central* central = central_of_link();
        if (central != nullptr && !link().lost) action(*central);
    });
}

// ---- Database ----

Bytes uuid16(uint16_t value) {
    return le16(value);
}

bool type_is(const Attr& attr, uint16_t uuid) {
    return attr.type == uuid16(uuid);
}

// The 128-bit form maps written bytes b0..b15 to data1-data3 big-endian and data4 in the order
// 1, 0, 3, 2, 7, 6, 5, 4; the air carries b15 first.
Bytes air_uuid(const uuid_t& uuid) {
    if (uuid.size == 2) return uuid16(uuid.val.val16);
    const uuid128_t& v = uuid.val.val128;
    uint8_t b[16] = {static_cast<uint8_t>(v.data1 >> 24),
                     static_cast<uint8_t>(v.data1 >> 16),
                     static_cast<uint8_t>(v.data1 >> 8),
                     static_cast<uint8_t>(v.data1),
                     static_cast<uint8_t>(v.data2 >> 8),
                     static_cast<uint8_t>(v.data2),
                     static_cast<uint8_t>(v.data3 >> 8),
                     static_cast<uint8_t>(v.data3),
                     v.data4[1],
                     v.data4[0],
                     v.data4[3],
                     v.data4[2],
                     v.data4[7],
                     v.data4[6],
                     v.data4[5],
                     v.data4[4]};
    return Bytes(std::rbegin(b), std::rend(b));
}

void put_builtin(uint16_t handle, uint16_t type, uint8_t property, Bytes value) {
    stack().attrs[handle] = Attr{uuid16(type), property, 0, std::move(value), true};
}

void build_builtin_database() {
    Stack& s = stack();
    s.attrs.clear();
    put_builtin(1, kUuidPrimaryService, RSI_BLE_ATT_PROPERTY_READ, uuid16(0x1800));
    put_builtin(2, kUuidCharacteristic, RSI_BLE_ATT_PROPERTY_READ,
                {RSI_BLE_ATT_PROPERTY_READ, 3, 0, 0x00, 0x2A});
    put_builtin(3, 0x2A00, RSI_BLE_ATT_PROPERTY_READ, {});
    put_builtin(4, kUuidCharacteristic, RSI_BLE_ATT_PROPERTY_READ,
                {RSI_BLE_ATT_PROPERTY_READ, 5, 0, 0x01, 0x2A});
    put_builtin(5, 0x2A01, RSI_BLE_ATT_PROPERTY_READ, {0x00, 0x00});
    put_builtin(6, kUuidPrimaryService, RSI_BLE_ATT_PROPERTY_READ, uuid16(0x1801));
    put_builtin(7, kUuidCharacteristic, RSI_BLE_ATT_PROPERTY_READ,
                {RSI_BLE_ATT_PROPERTY_INDICATE, 8, 0, 0x05, 0x2A});
    put_builtin(8, 0x2A05, RSI_BLE_ATT_PROPERTY_INDICATE, {0x01, 0x00, 0xFF, 0xFF});
    put_builtin(9, kUuidCccd, RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE, {0x00, 0x00});
}

Attr* find_attr(uint16_t handle) {
    auto found = stack().attrs.find(handle);
    return found == stack().attrs.end() ? nullptr : &found->second;
}

// The CCCD of a value is the attribute right after it.
uint16_t subscription(uint16_t value_handle) {
    Attr* cccd = find_attr(static_cast<uint16_t>(value_handle + 1));
    if (cccd == nullptr || !type_is(*cccd, kUuidCccd) || cccd->value.size() < 2) return 0;
    return static_cast<uint16_t>(cccd->value[0] | cccd->value[1] << 8);
}

bool readable(const Attr& attr) {
    return attr.builtin || type_is(attr, kUuidCccd) || (attr.property & RSI_BLE_ATT_PROPERTY_READ) != 0;
}

Key local_irk_from_secret() {
    DeviceSecret secret = device_secret();
    uint8_t digest[32];
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    mbedtls_sha256_starts_ret(&sha, 0);
    static const char kLabel[] = "ble local irk";
    mbedtls_sha256_update_ret(&sha, reinterpret_cast<const uint8_t*>(kLabel), sizeof kLabel - 1);
    mbedtls_sha256_update_ret(&sha, secret.data(), secret.size());
    mbedtls_sha256_finish_ret(&sha, digest);
    mbedtls_sha256_free(&sha);
    Key irk;
    memcpy(irk.data(), digest, irk.size());
    if (std::all_of(irk.begin(), irk.end(), [](uint8_t b) { return b == 0; })) irk[0] = 1;
    return irk;
}

void reset_stack() {
    ble().stack = Stack{};
    build_builtin_database();
    stack().local_irk = local_irk_from_secret();
}

// ---- Addresses and filters ----

bool is_private(const Address& address, uint8_t type) {
    return type == 1 && (address[5] & 0xC0) == 0x40;
}

// The resolving-list entry whose peer IRK made address.
const ListEntry* resolve(const Address& address, uint8_t type) {
    if (!stack().resolution || !is_private(address, type)) return nullptr;
    for (const ListEntry& entry : stack().resolving) {
        if (resolves(entry.peer_irk, address)) return &entry;
    }
    return nullptr;
}

bool in_accept_list(const Address& address, uint8_t type) {
    const ListEntry* identity = resolve(address, type);
    for (const ListEntry& entry : stack().accept) {
        if (identity != nullptr ? entry.type == identity->type && entry.address == identity->address
                                : entry.type == type && entry.address == address) {
            return true;
        }
    }
    return false;
}

Address central_address(const Central& central, uint8_t* type) {
    *type = central.config.use_rpa ? 1 : central.config.identity_type;
    return central.config.use_rpa ? central.rpa : central.config.identity;
}

bool filter_allows(const Central& central, bool connection) {
    uint8_t filter = stack().params.filter_type;
    bool filtered = connection ? (filter & 2) != 0 : (filter & 1) != 0;
    if (!filtered) return true;
    uint8_t type;
    Address address = central_address(central, &type);
    return in_accept_list(address, type);
}

void renew_own_address();

void schedule_rpa_renewal() {
    uint32_t epoch = ble().epoch;
    schedule_after_us(uint64_t{stack().rpa_timeout_s} * 1000000, [epoch] {
        if (ble().epoch != epoch || !stack().advertising || !stack().adv_private) return;
        renew_own_address();
        schedule_rpa_renewal();
    });
}

void renew_own_address() {
    Stack& s = stack();
    uint32_t prand = 0;
    draw(reinterpret_cast<uint8_t*>(&prand), 3);
    for (const ListEntry& entry : s.resolving) {
        if (entry.type == s.params.direct_addr_type &&
            memcmp(entry.address.data(), s.params.direct_addr, 6) == 0) {
            s.adv_address = make_rpa(entry.local_irk, prand);
            return;
        }
    }
}

// A per-link call: the link must stand and the address be the one its connection event gave.
sl_status_t link_status(const uint8_t* address) {
    if (!link().up) return SL_STATUS_INVALID_STATE;
    if (memcmp(address, link().peer.data(), 6) != 0) return SL_STATUS_INVALID_PARAMETER;
    return SL_STATUS_OK;
}

// ---- The link ----

void reset_subscriptions() {
    for (auto& [handle, attr] : stack().attrs) {
        if (type_is(attr, kUuidCccd)) std::fill(attr.value.begin(), attr.value.end(), 0);
    }
}

void central_link_ended(Central& central, uint16_t reason) {
    central.connected = false;
    central.encrypted = false;
    central.queue.clear();
    central.in_flight.reset();
    central.pairing = false;
    central.mtu = kDefaultMtu;
    note(central, Seen::Disconnected, 0, {}, reason);
}

// Ends the link: the device hears device_reason (unless the NWP is going off) and the central, after
// central_delay_us, central_reason.
void end_link(uint16_t device_reason, uint16_t central_reason, uint64_t central_delay_us, bool tell_central) {
    Link& l = link();
    if (!l.up) return;
    CentralId id = l.central;
    rsi_ble_event_disconnect_t event{};
    memcpy(event.dev_addr, l.peer.data(), 6);
    event.dev_type = l.peer_type;
    l = Link{};
    ble().epoch++;
    reset_subscriptions();
    raise(EventId::Disconnection, event, device_reason);
    if (!tell_central) return;
    Central& central = ble().centrals[static_cast<size_t>(id)];
    uint32_t epoch = central.epoch;
    if (central_delay_us == 0) {
        central_link_ended(central, central_reason);
        return;
    }
    schedule_after_us(
        central_delay_us,
        [id, epoch, central_reason] {
            Central& c = ble().centrals[static_cast<size_t>(id)];
            if (c.connected && c.epoch == epoch) central_link_ended(c, central_reason);
        },
        false);
}

uint64_t supervision_us() {
    return uint64_t{link().timeout} * 10000;
}

void send_next_request(Central& central);

void answer_central(Seen kind, uint16_t handle, Bytes bytes = {}, uint16_t code = 0) {
    to_central(1, [kind, handle, bytes = std::move(bytes), code](Central& central) {
        central.in_flight.reset();
        if (kind == Seen::MtuExchanged) central.mtu = link().mtu;
        note(central, kind, handle, bytes, code);
        send_next_request(central);
    });
}

template <typename Record>
void fill_address(Record& record) {
    memcpy(record.dev_addr, link().peer.data(), 6);
}

// The write event of what the central sent (at most 240 bytes, checked before).
void raise_write(uint8_t pkt_type, uint16_t handle, const Bytes& value) {
    rsi_ble_event_write_t event{};
    fill_address(event);
    event.pkt_type = pkt_type;
    event.handle[0] = static_cast<uint8_t>(handle);
    event.handle[1] = static_cast<uint8_t>(handle >> 8);
    event.length = static_cast<uint8_t>(value.size());
    std::copy(value.begin(), value.end(), event.att_value);
    raise(EventId::Write, event);
}

// A central's request reaches the stack.
void serve_request(const Request& request) {
    Link& l = link();
    if (request.op == Op::Mtu) {
        Central* central = central_of_link();
        l.mtu = std::max<uint16_t>(kDefaultMtu, std::min(central->config.mtu, ble().settings.stack_max_mtu));
        rsi_ble_event_mtu_t event{};
        fill_address(event);
        event.mtu_size = l.mtu;
        raise(EventId::Mtu, event);
        answer_central(Seen::MtuExchanged, 0, le16(l.mtu));
        return;
    }
    if (request.op == Op::Execute) {
        l.held = HeldRequest{Held::Execute, 0, {}};
        rsi_ble_execute_write_t event{};
        fill_address(event);
        event.exeflag = request.write ? 1 : 0;
        raise(EventId::ExecuteWrite, event);
        return;
    }
    Attr* attr = find_attr(request.handle);
    if (attr == nullptr) {
        answer_central(Seen::ErrorResponse, request.handle, {}, kAttInvalidHandle);
        return;
    }
    if (request.op == Op::Read) {
        if (!readable(*attr)) {
            answer_central(Seen::ErrorResponse, request.handle, {}, kAttReadNotPermitted);
            return;
        }
        size_t length = std::min<size_t>(attr->value.size(), l.mtu - 1u);
        answer_central(Seen::ReadResponse, request.handle,
                       Bytes(attr->value.begin(), attr->value.begin() + length));
        return;
    }
    // Writes: the built-in CCCD is the stack's own; other built-ins and values without the write
    // property are refused, as is more than the stack holds.
    bool cccd = type_is(*attr, kUuidCccd);
    if (attr->builtin && cccd && request.op == Op::Write) {
        attr->value = request.value;
        attr->value.resize(2);
        answer_central(Seen::WriteResponse, request.handle);
        return;
    }
    if (attr->builtin || (!cccd && (attr->property & RSI_BLE_ATT_PROPERTY_WRITE) == 0)) {
        answer_central(Seen::ErrorResponse, request.handle, {}, kAttWriteNotPermitted);
        return;
    }
    if (request.value.size() > kMaxValue) {
        answer_central(Seen::ErrorResponse, request.handle, {}, kAttInvalidLength);
        return;
    }
    if (request.op == Op::Write) {
        l.held = HeldRequest{Held::Write, request.handle, request.value};
        raise_write(RSI_BLE_WRITE_REQUEST, request.handle, request.value);
    } else {
        l.held = HeldRequest{Held::Prepare, request.handle, request.value};
        rsi_ble_event_prepare_write_t event{};
        fill_address(event);
        event.handle[0] = static_cast<uint8_t>(request.handle);
        event.handle[1] = static_cast<uint8_t>(request.handle >> 8);
        event.offset[0] = static_cast<uint8_t>(request.offset);
        event.offset[1] = static_cast<uint8_t>(request.offset >> 8);
        event.length = static_cast<uint8_t>(request.value.size());
        std::copy(request.value.begin(), request.value.end(), event.att_value);
        raise(EventId::PrepareWrite, event);
    }
}

void send_next_request(Central& central) {
    if (central.in_flight || central.queue.empty() || !central.connected) return;
    central.in_flight = central.queue.front();
    central.queue.pop_front();
    uint32_t serial = central.serial = ble().next_serial++;
    Request request = *central.in_flight;
    CentralId id = central.id;
    over_air(1, [request] { serve_request(request); });
    schedule_after_us(
        uint64_t{ble().settings.att_timeout_ms} * 1000,
        [id, serial] {
            Central& c = ble().centrals[static_cast<size_t>(id)];
            if (!c.in_flight || c.serial != serial || !c.connected) return;
            violation(Violation::RequestUnanswered, c.in_flight->handle);
            note(c, Seen::TimedOut, c.in_flight->handle, {}, 1);
            end_link(kReasonRemoteUser, kReasonLocalHost, 0, true);
        },
        false);
}

bool enqueue(CentralId id, Request request) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected) return false;
    central.queue.push_back(std::move(request));
    send_next_request(central);
    return true;
}

// What a value that reached the central does there.
void deliver(const TxPacket& packet) {
    Central* central = central_of_link();
    if (central == nullptr || link().lost) return;
    const uint16_t handle = packet.handle;
    if (!packet.indicate) {
        note(*central, Seen::Notification, handle, packet.bytes);
        return;
    }
    note(*central, Seen::Indication, handle, packet.bytes);
    if (central->config.confirm == Confirm::Never) return;
    uint32_t epoch = ble().epoch;
    schedule_after_us(uint64_t{central->config.confirm_ms} * 1000, [epoch, handle] {
        Central* c = central_of_link();
        if (ble().epoch != epoch || c == nullptr || link().lost) return;
        note(*c, Seen::Confirmed, handle);
        over_air(1, [] {
            link().indication_unconfirmed = false;
            rsi_ble_set_att_resp_t event{};
            fill_address(event);
            raise(EventId::IndicateConfirm, event);
        });
    });
}

void schedule_connection_event();

// One connection event: the device's PDUs, pdus_per_event at most; a value whose last PDU has crossed
// frees its buffer, and a send refused since the last report hears of it.
void connection_event() {
    Link& l = link();
    l.event_pending = false;
    size_t budget = ble().settings.pdus_per_event;
    bool freed = false;
    while (budget > 0 && !l.tx.empty()) {
        TxPacket& packet = l.tx.front();
        const size_t n = std::min(budget, packet.pdus_left);
        packet.pdus_left -= n;
        budget -= n;
        if (packet.pdus_left > 0) break;
        const TxPacket sent = std::move(packet);
        l.tx.pop_front();
        freed = true;
        deliver(sent);
    }
    if (freed && l.refused) {
        l.refused = false;
        rsi_ble_event_le_dev_buf_ind_t event{};
        fill_address(event);
        event.avail_buf_cnt = static_cast<uint16_t>(l.buffers - l.tx.size());
        raise(EventId::BufferFree, event);
    }
    if (!l.tx.empty()) schedule_connection_event();
}

void schedule_connection_event() {
    if (link().event_pending) return;
    link().event_pending = true;
    over_air(1, connection_event);
}

// A value towards the central in a buffer of the stack: the first MTU-3 bytes, as ATT carries them;
// a longer value is cut, logged and counted. Refused when every buffer is taken.
sl_status_t send_value(uint16_t handle, uint16_t length, const uint8_t* data, bool indicate, bool by_stack) {
    Link& l = link();
    if (l.tx.size() >= l.buffers) {
        l.refused = true;
        ble().tx_counters.refused_no_buffer++;
        return SL_STATUS_SI91X_BLE_BUFFER_FULL;
    }
    size_t carried = std::min<size_t>(length, l.mtu - 3u);
    if (!by_stack) {
        uint16_t subscribed = subscription(handle);
        if (indicate && (subscribed & 2) == 0) violation(Violation::UnsubscribedIndication, handle);
        if (!indicate && (subscribed & 1) == 0) violation(Violation::UnsubscribedNotification, handle);
        if (length > carried) violation(Violation::ValueLongerThanMtu, handle);
    }
    if (length > carried) {
        ble().tx_counters.truncated++;
        fprintf(stderr, "vexa_nwp: BLE value of %u bytes to handle 0x%04X cut to %zu at MTU %u\n",
                unsigned{length}, unsigned{handle}, carried, unsigned{l.mtu});
    }
    if (indicate) l.indication_unconfirmed = true;
    const size_t pdus = (carried + kAttL2capHeaders + l.data_length - 1) / l.data_length;
    l.tx.push_back(TxPacket{handle, Bytes(data, data + carried), indicate, pdus});
    schedule_connection_event();
    return SL_STATUS_OK;
}

// ---- Pairing ----

struct PairingOutcome {
    bool sc;
    Key device_ltk;  // the key the link is encrypted with from now on
    uint16_t ediv;
    std::array<uint8_t, 8> rand;
};

// Runs the pairing's exchanges, each side computing from what it received; false when a check fails
// (which would be the model's own fault).
bool run_pairing(const std::array<uint8_t, 7>& pres, PairingOutcome& outcome) {
    const Link& l = link();
    const std::array<uint8_t, 7>& preq = l.preq;
    outcome.sc = (preq[3] & kSmpAuthSc) != 0 && (pres[3] & kSmpAuthSc) != 0;
    if (!outcome.sc) {
        // Just Works legacy pairing: the short-term key only carries the key distribution, so what
        // matters is the device's distributed key, EDIV and Rand.
        outcome.device_ltk = draw<16>();
        draw(reinterpret_cast<uint8_t*>(&outcome.ediv), 2);
        outcome.rand = draw<8>();
        return true;
    }
    const KeyPair a = p256_key_pair(), b = p256_key_pair();
    Be32 dhkey_a, dhkey_b;
    if (!p256_shared(a, b.x, b.y, dhkey_a) || !p256_shared(b, a.x, a.y, dhkey_b)) return false;
    const Be16 na = draw<16>(), nb = draw<16>();
    (void)f4(b.x, a.x, nb, 0);  // the responder's commitment, which the central checks against nb
    const auto a1 = be_address(l.air_type, l.air), a2 = be_address(l.local_type, l.local);
    Be16 mackey_a, ltk_a, mackey_b, ltk_b;
    f5(dhkey_a, na, nb, a1, a2, mackey_a, ltk_a);
    f5(dhkey_b, na, nb, a1, a2, mackey_b, ltk_b);
    const Be16 r{};
    const std::array<uint8_t, 3> io_a{preq[3], preq[2], preq[1]}, io_b{pres[3], pres[2], pres[1]};
    const Be16 ea = f6(mackey_a, na, nb, r, io_a, a1, a2);
    const Be16 eb = f6(mackey_b, nb, na, r, io_b, a2, a1);
    if (f6(mackey_b, na, nb, r, io_a, a1, a2) != ea || f6(mackey_a, nb, na, r, io_b, a2, a1) != eb)
        return false;
    if (ltk_a != ltk_b) return false;
    Key ltk;
    std::reverse_copy(ltk_b.begin(), ltk_b.end(), ltk.begin());
    outcome.device_ltk = ltk;
    outcome.ediv = 0;
    outcome.rand = {};
    return true;
}

void smp_failed(uint16_t status) {
    rsi_bt_event_smp_failed_t event{};
    fill_address(event);
    link().smp = Smp::Idle;
    raise(EventId::SmpFailed, event, status);
}

void finish_pairing(const std::array<uint8_t, 7>& pres) {
    Central* central = central_of_link();
    PairingOutcome outcome{};
    if (!run_pairing(pres, outcome)) {
        smp_failed(kSmpFailedBase | kSmpReasonConfirmFailed);
        note(*central, Seen::PairingFailed, 0, {}, kSmpReasonConfirmFailed);
        central->pairing = false;
        return;
    }
    Link& l = link();
    l.smp = Smp::Running;
    const uint8_t central_keys = l.preq[5] & pres[5];
    if (outcome.sc) {
        over_air(2, [] {
            rsi_bt_event_sc_method_t method{kScJustWorks};
            raise(EventId::ScMethod, method);
        });
    }
    over_air(4, [outcome] {
        Link& l = link();
        l.encrypted = true;
        rsi_bt_event_encryption_enabled_t event{};
        fill_address(event);
        event.enabled = 1;
        event.sc_enable = outcome.sc ? 1 : 0;
        event.localediv = outcome.ediv;
        memcpy(event.localrand, outcome.rand.data(), 8);
        memcpy(event.localltk, outcome.device_ltk.data(), 16);
        event.dev_addr_type = l.peer_type;
        raise(EventId::EncryptStarted, event);
        if (Central* c = central_of_link(); c != nullptr && !l.lost) {
            c->encrypted = true;
            note(*c, Seen::Encrypted);
        }
    });
    over_air(6, [outcome, central_keys] {
        Link& l = link();
        Central* c = central_of_link();
        rsi_bt_event_le_security_keys_t keys{};
        fill_address(keys);
        memcpy(keys.local_irk, stack().local_irk.data(), 16);
        if ((central_keys & kSmpKeyId) != 0) {
            memcpy(keys.remote_irk, c->config.irk.data(), 16);
            keys.Identity_addr_type = c->config.identity_type;
            memcpy(keys.Identity_addr, c->config.identity.data(), 6);
        }
        if ((central_keys & kSmpKeyEnc) != 0 && !outcome.sc) {
            // The central's own legacy key, for a later role swap; the device keeps it as given.
            uint16_t ediv = 0;
            draw(reinterpret_cast<uint8_t*>(&ediv), 2);
            keys.remote_ediv = ediv;
            draw(keys.remote_rand, 8);
            draw(keys.remote_ltk, 16);
        }
        keys.dev_addr_type = l.peer_type;
        l.smp = Smp::Idle;
        raise(EventId::SecurityKeys, keys);
        if (c == nullptr || l.lost) return;
        c->pairing = false;
        c->bond = Bond{
            outcome.sc, outcome.device_ltk, outcome.ediv, outcome.rand, stack().local_irk, ble_address(), 0};
        note(*c, Seen::Paired);
    });
}

// ---- Module ----

void on_up() {
    reset_stack();
}

void on_off() {
    if (link().up) {
        // No event reaches the firmware; the central waits out the supervision time-out.
        end_link(kReasonSupervision, kReasonSupervision, supervision_us(), true);
    }
    ble().epoch++;
    reset_stack();
}

Module ble_module{"ble", on_up, on_off, nullptr, nullptr};
ModuleRegistration registration(ble_module);

struct Port {
    VexaSimHostScope host;
    Lock lock{model_lock()};
};

}  // namespace

// ==== The SDK layer's side ====

sl_status_t set_local_name(const uint8_t* name) {
    Port port;
    size_t length = strnlen(reinterpret_cast<const char*>(name), kMaxName + 1);
    if (length > kMaxName) return SL_STATUS_INVALID_PARAMETER;
    stack().name.assign(reinterpret_cast<const char*>(name), length);
    find_attr(3)->value.assign(name, name + length);
    return SL_STATUS_OK;
}

void local_name(rsi_bt_resp_get_local_name_t* out) {
    Port port;
    memset(out, 0, sizeof *out);
    out->name_len = static_cast<uint8_t>(stack().name.size());
    memcpy(out->name, stack().name.data(), stack().name.size());
}

void set_random_address(const uint8_t* address) {
    Port port;
    Address a;
    memcpy(a.data(), address, 6);
    stack().random_address = a;
}

uint8_t device_state() {
    Port port;
    return static_cast<uint8_t>((stack().advertising ? 1 : 0) | (link().up ? 2 : 0));
}

sl_status_t add_service(const uuid_t& uuid, rsi_ble_resp_add_serv_t* out) {
    Port port;
    Stack& s = stack();
    if (uuid.size != 2 && uuid.size != 16) return SL_STATUS_INVALID_PARAMETER;
    if (s.services.size() >= kMaxServices || s.app_attributes >= kMaxAppAttributes) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    uint16_t start = std::max<uint16_t>(kFirstAppHandle, static_cast<uint16_t>(s.attrs.rbegin()->first + 1));
    s.attrs[start] = Attr{uuid16(kUuidPrimaryService), RSI_BLE_ATT_PROPERTY_READ, 0, air_uuid(uuid), false};
    s.services.push_back(start);
    out->serv_handler = reinterpret_cast<void*>(static_cast<uintptr_t>(s.services.size()));
    out->start_handle = start;
    return SL_STATUS_OK;
}

sl_status_t add_attribute(const rsi_ble_req_add_att_t& request) {
    Port port;
    Stack& s = stack();
    auto index = reinterpret_cast<uintptr_t>(request.serv_handler);
    if (index == 0 || index > s.services.size()) return SL_STATUS_INVALID_PARAMETER;
    uint16_t start = s.services[index - 1];
    uint16_t next = index < s.services.size() ? s.services[index] : 0xFFFF;
    if (request.handle <= start || request.handle >= next || s.attrs.count(request.handle) != 0) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    if (request.data_len > kMaxValue || s.app_attributes >= kMaxAppAttributes)
        return SL_STATUS_INVALID_PARAMETER;
    if (request.att_uuid.size != 2 && request.att_uuid.size != 16) return SL_STATUS_INVALID_PARAMETER;
    Bytes value(request.data, request.data + request.data_len);
    Bytes type = air_uuid(request.att_uuid);
    if (type == uuid16(kUuidCharacteristic)) {
        // {props, 0, value handle LE, UUID} becomes {props, value handle LE, UUID LE}.
        if (value.size() != 6 && value.size() != 20) return SL_STATUS_INVALID_PARAMETER;
        Bytes declaration{value[0], value[2], value[3]};
        if (value.size() == 6) {
            declaration.insert(declaration.end(), value.begin() + 4, value.end());
        } else {
            uuid_t uuid{};
            uuid.size = 16;
            memcpy(&uuid.val.val128, &value[4], 16);
            Bytes air = air_uuid(uuid);
            declaration.insert(declaration.end(), air.begin(), air.end());
        }
        value = std::move(declaration);
    }
    s.attrs[request.handle] =
        Attr{std::move(type), request.property, request.config_bitmap, std::move(value), false};
    s.app_attributes++;
    return SL_STATUS_OK;
}

sl_status_t get_local_value(uint16_t handle, rsi_ble_resp_local_att_value_t* out) {
    Port port;
    Attr* attr = find_attr(handle);
    if (attr == nullptr) return SL_STATUS_INVALID_PARAMETER;
    memset(out, 0, sizeof *out);
    out->handle = handle;
    out->data_len = static_cast<uint16_t>(attr->value.size());
    std::copy(attr->value.begin(), attr->value.end(), out->data);
    return SL_STATUS_OK;
}

sl_status_t set_local_value(uint16_t handle, uint16_t length, const uint8_t* data) {
    Port port;
    Attr* attr = find_attr(handle);
    if (attr == nullptr || length > kMaxValue) return SL_STATUS_INVALID_PARAMETER;
    // A value that notifies needs a buffer: without one the call is refused and nothing changes.
    if (link().up && (attr->property & RSI_BLE_ATT_PROPERTY_NOTIFY) != 0 && (subscription(handle) & 1) != 0) {
        if (sl_status_t status = send_value(handle, length, data, false, true); status != SL_STATUS_OK)
            return status;
    }
    attr->value.assign(data, data + length);
    return SL_STATUS_OK;
}

sl_status_t notify(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (length > kMaxValue) return SL_STATUS_INVALID_PARAMETER;
    return send_value(handle, length, data, false, false);
}

sl_status_t indicate(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (length > kMaxValue) return SL_STATUS_INVALID_PARAMETER;
    if (link().indication_unconfirmed) {
        violation(Violation::IndicationBeforeConfirmation, handle);
        return SL_STATUS_INVALID_STATE;
    }
    return send_value(handle, length, data, true, false);
}

sl_status_t indicate_confirm(const uint8_t* address) {
    Port port;
    if (!link().up || !link().central_indication) {
        violation(Violation::ConfirmWithoutIndication, 0);
        return SL_STATUS_INVALID_STATE;
    }
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    link().central_indication = false;
    to_central(1, [](Central& central) { note(central, Seen::Confirmed); });
    return SL_STATUS_OK;
}

namespace {
// The answer to the held request: applied (the write response) or refused (an ATT error).
sl_status_t answer_held(const uint8_t* address, std::optional<uint8_t> error, uint16_t error_handle) {
    if (!link().up || !link().held) {
        violation(Violation::ResponseWithoutRequest, error_handle);
        return SL_STATUS_INVALID_STATE;
    }
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    HeldRequest held = std::move(*link().held);
    link().held.reset();
    if (error) {
        answer_central(Seen::ErrorResponse, held.handle, {}, *error);
        return SL_STATUS_OK;
    }
    if (held.kind == Held::Write) {
        Attr* attr = find_attr(held.handle);
        if (attr != nullptr) attr->value = held.value;
    }
    answer_central(Seen::WriteResponse, held.handle, held.kind == Held::Prepare ? held.value : Bytes{});
    return SL_STATUS_OK;
}
}  // namespace

sl_status_t write_response(const uint8_t* address, uint8_t type) {
    Port port;
    if (type != 0) return SL_STATUS_INVALID_PARAMETER;
    return answer_held(address, std::nullopt, 0);
}

sl_status_t error_response(const uint8_t* address, uint16_t handle, uint8_t, uint8_t error) {
    Port port;
    return answer_held(address, error, handle);
}

sl_status_t set_buffer_info(const uint8_t* address, uint8_t mode, uint8_t count) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (count == 0) return SL_STATUS_INVALID_PARAMETER;
    stack().buffer_info = std::make_pair(mode, count);
    link().buffers = count;
    return SL_STATUS_OK;
}

sl_status_t set_advertise_data(const uint8_t* data, uint16_t length) {
    Port port;
    if (length > kMaxAdvData) return SL_STATUS_INVALID_PARAMETER;
    stack().adv_data.assign(data, data + length);
    return SL_STATUS_OK;
}

sl_status_t set_scan_response_data(const uint8_t* data, uint16_t length) {
    Port port;
    if (length > kMaxAdvData) return SL_STATUS_INVALID_PARAMETER;
    stack().scan_response.assign(data, data + length);
    return SL_STATUS_OK;
}

sl_status_t start_advertising(const rsi_ble_req_adv_t& p) {
    Port port;
    Stack& s = stack();
    if (p.adv_type != UNDIR_CONN) return SL_STATUS_NOT_SUPPORTED;
    if (p.status != RSI_BLE_START_ADV || p.filter_type > 3 || p.own_addr_type > 3 || p.direct_addr_type > 1 ||
        p.adv_int_min < 0x20 || p.adv_int_min > p.adv_int_max || p.adv_int_max > 0x4000 ||
        (p.adv_channel_map & 7) == 0 || p.adv_channel_map > 7) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    if (s.advertising || link().up) return SL_STATUS_INVALID_STATE;
    const ListEntry* entry = nullptr;
    if (p.own_addr_type >= LE_RESOLVABLE_PUBLIC_ADDRESS) {
        for (const ListEntry& candidate : s.resolving) {
            if (candidate.type == p.direct_addr_type &&
                memcmp(candidate.address.data(), p.direct_addr, 6) == 0) {
                entry = &candidate;
            }
        }
    }
    bool random =
        p.own_addr_type == LE_RANDOM_ADDRESS || (p.own_addr_type == LE_RESOLVABLE_RANDOM_ADDRESS && !entry);
    if (random && !s.random_address) return SL_STATUS_INVALID_STATE;
    s.params = p;
    s.adv_private = entry != nullptr;
    if (entry != nullptr) {
        renew_own_address();
        s.adv_address_type = 1;
    } else if (random) {
        s.adv_address = *s.random_address;
        s.adv_address_type = 1;
    } else {
        s.adv_address = ble_address();
        s.adv_address_type = 0;
    }
    s.advertising = true;
    if (s.adv_private) schedule_rpa_renewal();
    return SL_STATUS_OK;
}

void stop_advertising() {
    Port port;
    stack().advertising = false;
}

sl_status_t clear_accept_list() {
    Port port;
    if (stack().advertising && stack().params.filter_type != 0) return SL_STATUS_INVALID_STATE;
    stack().accept.clear();
    return SL_STATUS_OK;
}

sl_status_t add_to_accept_list(const uint8_t* address, uint8_t type) {
    Port port;
    Stack& s = stack();
    if (s.advertising && s.params.filter_type != 0) return SL_STATUS_INVALID_STATE;
    if (type > 1) return SL_STATUS_INVALID_PARAMETER;
    ListEntry entry{type, {}};
    memcpy(entry.address.data(), address, 6);
    for (const ListEntry& known : s.accept) {
        if (known.type == type && known.address == entry.address) return SL_STATUS_OK;
    }
    if (s.accept.size() >= kListCapacity) return SL_STATUS_INVALID_PARAMETER;
    s.accept.push_back(entry);
    return SL_STATUS_OK;
}

sl_status_t disconnect(const uint8_t* address) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    end_link(kReasonLocalHost, kReasonRemoteUser, link().lost ? supervision_us() : 0, true);
    return SL_STATUS_OK;
}

sl_status_t mtu_exchange(const uint8_t* address, uint8_t mtu) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (mtu < kDefaultMtu) return SL_STATUS_INVALID_PARAMETER;
    over_air(2, [mtu] {
        Central* central = central_of_link();
        Link& l = link();
        if (l.lost) return;
        l.mtu = std::min<uint16_t>(mtu, central->config.mtu);
        central->mtu = l.mtu;
        note(*central, Seen::MtuExchanged, 0, le16(l.mtu));
        rsi_ble_event_mtu_t event{};
        fill_address(event);
        event.mtu_size = l.mtu;
        raise(EventId::Mtu, event);
    });
    return SL_STATUS_OK;
}

sl_status_t conn_params_update(const uint8_t* address, uint16_t min_interval, uint16_t max_interval,
                               uint16_t latency, uint16_t timeout) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (min_interval < 6 || min_interval > max_interval || max_interval > 3200 || timeout < 10 ||
        timeout > 3200) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    over_air(2, [max_interval, latency, timeout] {
        Link& l = link();
        if (l.lost) return;
        l.interval = max_interval;
        l.anchor_us = now_us();
        l.latency = latency;
        l.timeout = timeout;
        rsi_ble_event_conn_update_t event{};
        fill_address(event);
        event.conn_interval = max_interval;
        event.conn_latency = latency;
        event.timeout = timeout;
        raise(EventId::ConnUpdate, event, 0);
    });
    return SL_STATUS_OK;
}

sl_status_t set_data_length(const uint8_t* address, uint16_t tx_octets, uint16_t tx_time) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (!central_of_link()->config.dle) return SL_STATUS_INVALID_STATE;
    if (tx_octets < 27 || tx_octets > 251 || tx_time < 328 || tx_time > 17040)
        return SL_STATUS_INVALID_PARAMETER;
    over_air(2, [tx_octets, tx_time] {
        if (link().lost) return;
        link().data_length = tx_octets;
        rsi_ble_event_data_length_update_t event{};
        fill_address(event);
        event.MaxTxOctets = tx_octets;
        event.MaxTxTime = tx_time;
        event.MaxRxOctets = 251;
        event.MaxRxTime = 17040;
        raise(EventId::DataLength, event);
    });
    return SL_STATUS_OK;
}

sl_status_t set_phy(const uint8_t* address, uint8_t tx_phy, uint8_t rx_phy, uint16_t) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (tx_phy == 0 || rx_phy == 0 || ((tx_phy | rx_phy) & ~7) != 0) return SL_STATUS_INVALID_PARAMETER;
    bool wants_2m = ((tx_phy | rx_phy) & 2) != 0;
    if (wants_2m && !central_of_link()->config.phy_2m) return SL_STATUS_SI91X_PHY_NOT_SUPPORTED_BY_PEER;
    over_air(2, [tx_phy, rx_phy] {
        if (link().lost) return;
        rsi_ble_event_phy_update_t event{};
        fill_address(event);
        event.TxPhy = (tx_phy & 2) != 0 ? 2 : 1;
        event.RxPhy = (rx_phy & 2) != 0 ? 2 : 1;
        raise(EventId::PhyUpdate, event);
    });
    return SL_STATUS_OK;
}

sl_status_t rssi(const uint8_t* address, int8_t* out) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    *out = central_of_link()->config.rssi;
    return SL_STATUS_OK;
}

sl_status_t pair_response(const uint8_t* address, uint8_t io_capability, uint8_t mitm) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (link().smp != Smp::AwaitResponse) return SL_STATUS_INVALID_STATE;
    if (io_capability > 4) return SL_STATUS_INVALID_PARAMETER;
    const std::array<uint8_t, 7>& preq = link().preq;
    std::array<uint8_t, 7> pres{
        0x02,
        io_capability,
        0,
        static_cast<uint8_t>(kSmpAuthBonding | (mitm != 0 ? kSmpAuthMitm : 0) | (preq[3] & kSmpAuthSc)),
        16,
        static_cast<uint8_t>(preq[5] & (kSmpKeyEnc | kSmpKeyId)),
        static_cast<uint8_t>(preq[6] & (kSmpKeyEnc | kSmpKeyId))};
    link().smp = Smp::Running;
    over_air(1, [pres] {
        Central* central = central_of_link();
        if (link().lost || !central->pairing) return;
        // The central needs NoInputNoOutput on one side for Just Works, which cannot give MITM.
        if (central->config.require_mitm) {
            central->pairing = false;
            note(*central, Seen::PairingFailed, 0, {}, kSmpReasonAuthRequirements);
            over_air(1, [] { smp_failed(kSmpFailedBase | kSmpReasonAuthRequirements); });
            return;
        }
        finish_pairing(pres);
    });
    return SL_STATUS_OK;
}

sl_status_t ltk_reply(const uint8_t* address, uint8_t reply_type, const uint8_t* ltk) {
    Port port;
    if (sl_status_t status = link_status(address); status != SL_STATUS_OK) return status;
    if (!link().ltk_ask) return SL_STATUS_INVALID_STATE;
    LtkAsk ask = *link().ltk_ask;
    link().ltk_ask.reset();
    if ((reply_type & 1) == 0) {
        to_central(1, [](Central& central) {
            note(central, Seen::EncryptionRefused);
            if (central.config.on_encryption_refused == OnEncryptionRefused::Disconnect) {
                end_link(kReasonRemoteUser, kReasonLocalHost, 0, true);
            }
        });
        return SL_STATUS_OK;
    }
    Key key;
    memcpy(key.data(), ltk, 16);
    if (key != ask.key) {
        // Both sides encrypt with different keys: the first packet fails its MIC.
        over_air(1, [] { end_link(kReasonMic, kReasonMic, 0, true); });
        return SL_STATUS_OK;
    }
    over_air(1, [key, ask, reply_type] {
        Link& l = link();
        l.encrypted = true;
        rsi_bt_event_encryption_enabled_t event{};
        fill_address(event);
        event.enabled = 1;
        event.sc_enable = (reply_type & 0x80) != 0 ? 1 : 0;
        event.localediv = ask.ediv;
        memcpy(event.localrand, ask.rand.data(), 8);
        memcpy(event.localltk, key.data(), 16);
        event.dev_addr_type = l.peer_type;
        raise(EventId::EncryptStarted, event);
        if (Central* c = central_of_link(); c != nullptr && !l.lost) {
            c->encrypted = true;
            note(*c, Seen::Encrypted);
        }
    });
    return SL_STATUS_OK;
}

void set_local_irk(const uint8_t* irk) {
    Port port;
    memcpy(stack().local_irk.data(), irk, 16);
}

sl_status_t resolving_list(uint8_t process_type, uint8_t type, const uint8_t* address,
                           const uint8_t* peer_irk, const uint8_t* local_irk) {
    Port port;
    Stack& s = stack();
    if (s.advertising && s.resolution) return SL_STATUS_INVALID_STATE;
    if (process_type == RSI_BLE_CLEAR_RESOLVE_LIST) {
        s.resolving.clear();
        return SL_STATUS_OK;
    }
    if ((process_type != RSI_BLE_ADD_TO_RESOLVE_LIST && process_type != RSI_BLE_REMOVE_FROM_RESOLVE_LIST) ||
        type > 1 || address == nullptr) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    ListEntry entry{type, {}};
    memcpy(entry.address.data(), address, 6);
    auto same = [&entry](const ListEntry& known) {
        return known.type == entry.type && known.address == entry.address;
    };
    auto found = std::find_if(s.resolving.begin(), s.resolving.end(), same);
    if (process_type == RSI_BLE_REMOVE_FROM_RESOLVE_LIST) {
        if (found == s.resolving.end()) return SL_STATUS_INVALID_PARAMETER;
        s.resolving.erase(found);
        return SL_STATUS_OK;
    }
    if (peer_irk == nullptr || local_irk == nullptr) return SL_STATUS_NULL_POINTER;
    memcpy(entry.peer_irk.data(), peer_irk, 16);
    memcpy(entry.local_irk.data(), local_irk, 16);
    if (found != s.resolving.end()) {
        *found = entry;
        return SL_STATUS_OK;
    }
    if (s.resolving.size() >= kListCapacity) return SL_STATUS_INVALID_PARAMETER;
    s.resolving.push_back(entry);
    return SL_STATUS_OK;
}

uint8_t resolving_list_size() {
    return kListCapacity;
}

sl_status_t set_resolution(uint8_t enable, uint16_t timeout_s) {
    Port port;
    if (enable > 1 || timeout_s == 0 || timeout_s > 0xA1B8) return SL_STATUS_INVALID_PARAMETER;
    stack().resolution = enable != 0;
    stack().rpa_timeout_s = timeout_s;
    return SL_STATUS_OK;
}

void set_privacy_mode(uint8_t type, const uint8_t* address, uint8_t mode) {
    Port port;
    ListEntry entry{type, {}};
    memcpy(entry.address.data(), address, 6);
    stack().privacy_modes.emplace_back(entry, mode);
}

// ==== The scenario's side ====

Settings& settings() {
    Lock lock(model_lock());
    return ble().settings;
}

CentralId add_central(const CentralConfig& config) {
    Lock lock(model_lock());
    Central central;
    central.id = static_cast<CentralId>(ble().centrals.size());
    central.config = config;
    if (std::all_of(config.irk.begin(), config.irk.end(), [](uint8_t b) { return b == 0; })) {
        central.config.irk = draw<16>();
    }
    uint32_t prand = 0;
    draw(reinterpret_cast<uint8_t*>(&prand), 3);
    central.rpa = make_rpa(central.config.irk, prand);
    ble().centrals.push_back(std::move(central));
    return static_cast<CentralId>(ble().centrals.size() - 1);
}

CentralConfig& central_config(CentralId id) {
    Lock lock(model_lock());
    return ble().centrals.at(static_cast<size_t>(id)).config;
}

std::optional<Advert> scan(CentralId id) {
    Lock lock(model_lock());
    const Central& central = ble().centrals.at(static_cast<size_t>(id));
    const Stack& s = stack();
    if (!model().up || !s.advertising) return std::nullopt;
    Advert advert{s.adv_address, s.adv_address_type, s.adv_data, {}};
    if (filter_allows(central, false)) advert.scan_response = s.scan_response;
    return advert;
}

std::vector<CentralEvent> central_log(CentralId id) {
    Lock lock(model_lock());
    return ble().centrals.at(static_cast<size_t>(id)).log;
}

std::vector<CentralEvent> central_log_of(CentralId id, Seen kind) {
    std::vector<CentralEvent> found;
    for (CentralEvent& event : central_log(id)) {
        if (event.kind == kind) found.push_back(std::move(event));
    }
    return found;
}

void clear_central_log(CentralId id) {
    Lock lock(model_lock());
    ble().centrals.at(static_cast<size_t>(id)).log.clear();
}

CentralState central_state(CentralId id) {
    Lock lock(model_lock());
    const Central& c = ble().centrals.at(static_cast<size_t>(id));
    CentralState state{c.connected, c.encrypted, c.mtu, {}, 0, c.bond};
    state.address = central_address(c, &state.address_type);
    return state;
}

bool connect(CentralId id) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (central.connected) return false;
    Stack& s = stack();
    if (!model().up || !s.advertising || link().up || !filter_allows(central, true)) {
        note(central, Seen::ConnectRefused);
        return false;
    }
    Link& l = link();
    l = Link{};
    l.up = true;
    l.central = id;
    l.air = central_address(central, &l.air_type);
    l.local = s.adv_address;
    l.local_type = s.adv_address_type;
    l.local_private = s.adv_private;
    l.interval = central.config.interval;
    l.anchor_us = now_us();
    l.buffers = ble().settings.tx_buffers;
    const ListEntry* identity = resolve(l.air, l.air_type);
    l.peer = identity != nullptr ? identity->address : l.air;
    l.peer_type = identity != nullptr ? static_cast<uint8_t>(identity->type + 2) : l.air_type;
    s.advertising = false;
    ble().epoch++;
    central.connected = true;
    central.epoch = ble().epoch;
    central.mtu = kDefaultMtu;
    central.encrypted = false;
    note(central, Seen::Connected);

    rsi_ble_event_enhance_conn_status_t event{};
    event.dev_addr_type = l.peer_type;
    memcpy(event.dev_addr, l.peer.data(), 6);
    if (l.local_private) memcpy(event.local_resolvlable_addr, l.local.data(), 6);
    if (identity != nullptr) memcpy(event.peer_resolvlable_addr, l.air.data(), 6);
    event.role = 1;
    event.conn_interval = l.interval;
    event.conn_latency = l.latency;
    event.supervision_timeout = l.timeout;
    raise(EventId::Connection, event);
    rsi_ble_event_remote_features_t features{};
    fill_address(features);
    features.remote_features[0] = static_cast<uint8_t>(0x01 | (central.config.dle ? 0x20 : 0));
    features.remote_features[1] = central.config.phy_2m ? 0x01 : 0;
    raise(EventId::RemoteFeatures, features);
    return true;
}

bool disconnect(CentralId id) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected) return false;
    end_link(kReasonRemoteUser, kReasonLocalHost, 0, true);
    return true;
}

bool lose_link(CentralId id) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected || link().lost) return false;
    link().lost = true;
    uint32_t epoch = ble().epoch;
    schedule_after_us(supervision_us(), [epoch] {
        if (ble().epoch == epoch) end_link(kReasonSupervision, kReasonSupervision, 0, true);
    });
    return true;
}

void new_private_address(CentralId id) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    uint32_t prand = 0;
    draw(reinterpret_cast<uint8_t*>(&prand), 3);
    central.rpa = make_rpa(central.config.irk, prand);
}

bool exchange_mtu(CentralId id) {
    return enqueue(id, Request{Op::Mtu, 0, 0, {}, true});
}

bool read(CentralId id, uint16_t handle) {
    return enqueue(id, Request{Op::Read, handle, 0, {}, true});
}

namespace {
bool fits_mtu(CentralId id, size_t length) {
    Lock lock(model_lock());
    return length + 3 <= ble().centrals.at(static_cast<size_t>(id)).mtu;
}
}  // namespace

bool write_request(CentralId id, uint16_t handle, const std::vector<uint8_t>& value) {
    if (!fits_mtu(id, value.size())) return false;
    return enqueue(id, Request{Op::Write, handle, 0, value, true});
}

bool write_command(CentralId id, uint16_t handle, const std::vector<uint8_t>& value) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected || value.size() + 3 > central.mtu) return false;
    over_air(1, [handle, value] {
        Attr* attr = find_attr(handle);
        // Commands get no answer: a refused one is dropped.
        if (attr == nullptr || attr->builtin ||
            (attr->property & RSI_BLE_ATT_PROPERTY_WRITE_NO_RESPONSE) == 0 || value.size() > kMaxValue) {
            return;
        }
        attr->value = value;
        raise_write(RSI_BLE_WRITE_CMD, handle, value);
    });
    return true;
}

bool prepare_write(CentralId id, uint16_t handle, uint16_t offset, const std::vector<uint8_t>& value) {
    if (value.size() + 5 > central_state(id).mtu) return false;
    return enqueue(id, Request{Op::Prepare, handle, offset, value, true});
}

bool execute_write(CentralId id, bool write) {
    return enqueue(id, Request{Op::Execute, 0, 0, {}, write});
}

bool long_write(CentralId id, uint16_t handle, const std::vector<uint8_t>& value) {
    const size_t part = central_state(id).mtu - 5u;
    for (size_t offset = 0; offset < value.size(); offset += part) {
        const size_t length = std::min(part, value.size() - offset);
        const Bytes slice(value.begin() + static_cast<std::ptrdiff_t>(offset),
                          value.begin() + static_cast<std::ptrdiff_t>(offset + length));
        if (!prepare_write(id, handle, static_cast<uint16_t>(offset), slice)) return false;
    }
    return execute_write(id, true);
}

bool subscribe(CentralId id, uint16_t cccd_handle, uint16_t value) {
    return write_request(id, cccd_handle, le16(value));
}

bool send_to_device(CentralId id, uint16_t handle, const std::vector<uint8_t>& value, bool indicate) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected || value.size() + 3 > central.mtu || value.size() > kMaxValue) return false;
    over_air(1, [handle, value, indicate] {
        if (indicate) link().central_indication = true;
        raise_write(indicate ? RSI_BLE_INDICATION : RSI_BLE_NOTIFICATION, handle, value);
    });
    return true;
}

bool pair(CentralId id) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected || central.pairing) return false;
    const CentralConfig& c = central.config;
    uint8_t keys = c.distribute_keys ? (kSmpKeyEnc | kSmpKeyId) : 0;
    std::array<uint8_t, 7> preq{0x01,
                                kSmpNoInputNoOutput,
                                0,
                                static_cast<uint8_t>(kSmpAuthBonding | (c.require_mitm ? kSmpAuthMitm : 0) |
                                                     (c.secure_connections ? kSmpAuthSc : 0)),
                                16,
                                keys,
                                static_cast<uint8_t>(kSmpKeyEnc | kSmpKeyId)};
    central.pairing = true;
    uint32_t serial = central.pairing_serial = ble().next_serial++;
    over_air(1, [preq] {
        Link& l = link();
        l.smp = Smp::AwaitResponse;
        l.preq = preq;
        rsi_bt_event_smp_resp_t event{};
        fill_address(event);
        event.io_cap = preq[1];
        event.oob_data = preq[2];
        event.auth_req = preq[3];
        event.min_req_key_size = preq[4];
        event.ini_key_distrb = preq[5];
        event.resp_key_distrb = preq[6];
        raise(EventId::SmpResponse, event);
    });
    schedule_after_us(
        uint64_t{ble().settings.smp_timeout_ms} * 1000,
        [id, serial] {
            Central& c = ble().centrals[static_cast<size_t>(id)];
            if (!c.pairing || c.pairing_serial != serial || !c.connected) return;
            c.pairing = false;
            note(c, Seen::TimedOut, 0, {}, 2);
            note(c, Seen::PairingFailed, 0, {}, 0);
            if (link().up && link().smp != Smp::Idle) smp_failed(SL_STATUS_TIMEOUT);
        },
        false);
    return true;
}

bool abort_pairing(CentralId id, uint8_t reason) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected || !central.pairing) return false;
    central.pairing = false;
    note(central, Seen::PairingFailed, 0, {}, reason);
    over_air(1, [reason] { smp_failed(kSmpFailedBase | reason); });
    return true;
}

bool encrypt(CentralId id, KeyChoice choice) {
    Lock lock(model_lock());
    Central& central = ble().centrals.at(static_cast<size_t>(id));
    if (!central.connected || central.encrypted || (choice == KeyChoice::Stored && !central.bond))
        return false;
    LtkAsk ask{};
    if (central.bond) {
        ask = LtkAsk{central.bond->ltk, central.bond->ediv, central.bond->rand};
    } else {
        draw(reinterpret_cast<uint8_t*>(&ask.ediv), 2);
        ask.rand = draw<8>();
    }
    if (choice == KeyChoice::Wrong) ask.key = draw<16>();
    over_air(1, [ask] {
        Link& l = link();
        l.ltk_ask = ask;
        rsi_bt_event_le_ltk_request_t event{};
        fill_address(event);
        event.localediv = ask.ediv;
        memcpy(event.localrand, ask.rand.data(), 8);
        event.dev_addr_type = l.peer_type;
        raise(EventId::LtkRequest, event);
    });
    return true;
}

void forget_bond(CentralId id) {
    Lock lock(model_lock());
    ble().centrals.at(static_cast<size_t>(id)).bond.reset();
}

void set_bond(CentralId id, const Bond& bond) {
    Lock lock(model_lock());
    ble().centrals.at(static_cast<size_t>(id)).bond = bond;
}

std::vector<DiscoveredAttribute> discover(CentralId id) {
    Lock lock(model_lock());
    std::vector<DiscoveredAttribute> found;
    if (!ble().centrals.at(static_cast<size_t>(id)).connected) return found;
    for (const auto& [handle, attr] : stack().attrs) {
        found.push_back({handle, attr.type, readable(attr) ? attr.value : Bytes{}});
    }
    return found;
}

TxCounters tx_counters() {
    Lock lock(model_lock());
    return ble().tx_counters;
}

std::vector<ViolationRecord> violations() {
    Lock lock(model_lock());
    return ble().violations;
}

void clear_violations() {
    Lock lock(model_lock());
    ble().violations.clear();
}

std::vector<Attribute> gatt_database() {
    Lock lock(model_lock());
    std::vector<Attribute> out;
    for (const auto& [handle, attr] : stack().attrs) {
        out.push_back({handle, attr.type, attr.property, attr.config, attr.value});
    }
    return out;
}

Advertising advertising() {
    Lock lock(model_lock());
    const Stack& s = stack();
    Advertising a{s.advertising,
                  s.params.adv_type,
                  s.params.filter_type,
                  s.params.own_addr_type,
                  s.params.direct_addr_type,
                  s.params.adv_channel_map,
                  {},
                  s.params.adv_int_min,
                  s.params.adv_int_max,
                  s.adv_address,
                  s.adv_address_type};
    memcpy(a.direct_addr.data(), s.params.direct_addr, 6);
    return a;
}

std::vector<uint8_t> advertise_data() {
    Lock lock(model_lock());
    return stack().adv_data;
}

std::vector<uint8_t> scan_response_data() {
    Lock lock(model_lock());
    return stack().scan_response;
}

std::vector<ListEntry> accept_list() {
    Lock lock(model_lock());
    return stack().accept;
}

std::vector<ListEntry> resolving_list() {
    Lock lock(model_lock());
    return stack().resolving;
}

Privacy privacy() {
    Lock lock(model_lock());
    const Stack& s = stack();
    return Privacy{s.resolution, s.rpa_timeout_s, s.privacy_modes, s.local_irk, s.buffer_info};
}

std::string local_name() {
    Lock lock(model_lock());
    return stack().name;
}

}  // namespace vexa_nwp::ble
