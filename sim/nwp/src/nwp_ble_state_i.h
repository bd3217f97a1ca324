// Internals of the model's BLE side shared by its files (GAP and connections, the GATT server, security):
// the stack's and the centrals' state and the air's timing. Not for firmware code; everything here
// runs under the model's lock, in host scope.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nwp_model_i.h"
#include "vexa_chip_costs.h"
#include "vexa_nwp_ble.h"
#include "vexa_nwp_ble_port.h"
#include "vexa_sim_context.h"

namespace vexa_nwp::ble {

constexpr size_t kListCapacity = 8;
// ATT's least MTU and the least PDU payload: no exchange or data-length update goes below them.
constexpr uint16_t kMinMtu = 23;
constexpr uint16_t kMinDataLength = 27;

// What a new link starts with: the cost table's.
inline uint16_t initial_mtu() {
    return static_cast<uint16_t>(vexa_chip::costs().ble_att_mtu);
}
inline uint16_t initial_data_length() {
    return static_cast<uint16_t>(vexa_chip::costs().ble_pdu_payload);
}

constexpr uint16_t kReasonSupervision = 0x08;
constexpr uint16_t kReasonRemoteUser = 0x13;
constexpr uint16_t kReasonLocalHost = 0x16;
constexpr uint16_t kReasonMic = 0x3D;

using Bytes = std::vector<uint8_t>;

inline Bytes le16(uint16_t value) {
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
    uint16_t pdu_octets;  // the data length its PDUs were cut to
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
    uint16_t mtu = kMinMtu;
    uint16_t interval = 6, latency = 0, timeout = 500;  // the interval a central sets at its connection
    uint64_t anchor_us = 0;  // a connection event's time: they follow every interval from it
    uint16_t data_length = kMinDataLength;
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
    uint16_t mtu = kMinMtu;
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

Ble& ble();
Stack& stack();
Link& link();

void note(Central& central, Seen kind, uint16_t handle = 0, Bytes bytes = {}, uint16_t code = 0);
Central* central_of_link();

template <typename Record>
void raise(EventId id, const Record& record, uint16_t status = 0) {
    if (!model().up) return;
    Bytes bytes(sizeof(EventHeader) + sizeof(Record));
    EventHeader header{static_cast<uint16_t>(id), status, 0};
    memcpy(bytes.data(), &header, sizeof header);
    memcpy(bytes.data() + sizeof header, &record, sizeof record);
    queue_event(kBleEvent | static_cast<uint16_t>(id), bytes.data(), bytes.size());
}

// Runs action at the n-th connection event from now if the link it belongs to still stands.
void over_air(int pdus, std::function<void()> action);
// The same towards the central, which hears nothing of a lost link.
void to_central(int pdus, std::function<void(Central&)> action);

// A per-link call: the link must stand and the address be the one its connection event gave.
sl_status_t link_status(const uint8_t* address);
// Ends the link: the device hears device_reason (unless the NWP is going off) and the central, after
// central_delay_us, central_reason.
void end_link(uint16_t device_reason, uint16_t central_reason, uint64_t central_delay_us, bool tell_central);
Address central_address(const Central& central, uint8_t* type);

template <typename Record>
void fill_address(Record& record) {
    memcpy(record.dev_addr, link().peer.data(), 6);
}

// ---- GATT server ----
void build_builtin_database();
Attr* find_attr(uint16_t handle);
void reset_subscriptions();

// ---- Security ----
Key local_irk_from_secret();
// The resolving-list entry whose peer IRK made address.
const ListEntry* resolve(const Address& address, uint8_t type);
void renew_own_address();
void schedule_rpa_renewal();

constexpr uint16_t kL2capAtt = 0x0004;
constexpr uint16_t kL2capSmp = 0x0006;

// ---- Capture of the link layer (nwp_ble_pcap.cpp): each does nothing while no capture is open ----
// What a central's scan exchanges: the advertiser's ADV_IND, the central's SCAN_REQ and, when the
// filter lets it be answered, the SCAN_RSP.
void capture_scan(const Central& central, bool answered);
// The ADV_IND and the CONNECT_IND answering it, for the link just made, with a new access address.
void capture_connect();
// One L2CAP PDU on the link (ATT or SMP) as data PDUs of pdu_octets payload each; of them only
// count from first cross now (a value towards the central crosses over several connection events).
void capture_l2cap(bool from_central, uint16_t cid, const Bytes& payload, uint16_t pdu_octets,
                   size_t first = 0, size_t count = SIZE_MAX);
inline void capture_att(bool from_central, const Bytes& pdu) {
    capture_l2cap(from_central, kL2capAtt, pdu, link().data_length);
}
inline void capture_smp(bool from_central, const Bytes& pdu) {
    capture_l2cap(from_central, kL2capSmp, pdu, link().data_length);
}

// A command of the SDK layer: host scope and the model's lock for its whole run.
struct Port {
    VexaSimHostScope host;
    Lock lock{model_lock()};
};

}  // namespace vexa_nwp::ble
