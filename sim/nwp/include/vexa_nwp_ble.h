/*
 * The BLE side of the network-processor model as tests drive it: scripted centrals on the other side
 * of the air, the violations of the protocol the device commits, and what the stack holds (GATT
 * database, advertising, lists, keys). Called from the test's thread while the core is paused; a
 * central's action starts now in simulated time and its outcome arrives after the air's delays, so a
 * test runs the core (vexa_sim::run_until) and then reads the central's log.
 *
 * Addresses are 6 bytes, least significant first; keys are 16 bytes in the order SMP carries them.
 */
#ifndef VEXA_NWP_BLE_H
#define VEXA_NWP_BLE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexa_chip_costs.h"

namespace vexa_nwp::ble {

using Address = std::array<uint8_t, 6>;
using Key = std::array<uint8_t, 16>;

/* Limits of the stack and the central's patience. The air's figures are the cost table's
 * (vexa_chip_costs.h): PDUs cross at the link's connection events (every interval the central sets,
 * or every ble_event_us), at most ble_pdus_per_event of them per event, each carrying the link's data
 * length L (ble_pdu_payload until data-length extension), so a value of n bytes takes (n + 7) / L PDUs
 * rounded up. */
struct Settings {
    uint8_t tx_buffers = 4;           // notification and indication buffers, until the firmware sets them
    uint16_t stack_max_mtu = 517;     // the stack's side of an MTU exchange the central starts
    uint32_t att_timeout_ms = 30000;  // a central's request unanswered this long ends the link (0x13)
    uint32_t smp_timeout_ms = 30000;  // a pairing step unanswered this long fails the pairing
};
Settings& settings();

/* ---- Centrals ---- */

enum class Confirm { AtOnce, Late, Never };
enum class OnEncryptionRefused { Stay, Disconnect };

struct CentralConfig {
    Address identity{0x11, 0x22, 0x33, 0x44, 0x55, 0xC6};
    uint8_t identity_type = 1;  // 0 public, 1 random static
    bool use_rpa = false;       // connects from a private address made from irk
    Key irk{};                  // all zero: drawn from the model's random stream when added
    uint16_t mtu = 247;
    // The connection interval it sets, in 1.25 ms units.
    uint16_t interval = static_cast<uint16_t>(vexa_chip::costs().ble_connection_interval_us / 1250);
    bool dle = true;
    bool phy_2m = true;
    int8_t rssi = -55;
    Confirm confirm = Confirm::AtOnce;
    uint32_t confirm_ms = 5;  // at once: after this; late: the test's delay
    bool secure_connections = true;
    bool require_mitm = false;    // aborts a Just Works pairing (0x03)
    bool distribute_keys = true;  // its IRK and identity (and in legacy pairing its LTK)
    OnEncryptionRefused on_encryption_refused = OnEncryptionRefused::Stay;
};

using CentralId = int;
CentralId add_central(const CentralConfig& config = {});
/* A central's settings (features, RSSI, MTU, confirmation), changed for what follows; the reference
 * stays valid. */
CentralConfig& central_config(CentralId id);

/* What a central's scan hears of the device now; nullopt while it is not advertising. The scan
 * response is empty when the filter policy refuses this central's scan request. */
struct Advert {
    Address address;
    uint8_t address_type;  // 0 public, 1 random
    std::vector<uint8_t> data;
    std::vector<uint8_t> scan_response;
};
std::optional<Advert> scan(CentralId id);

/* A key set the central keeps from a pairing. */
struct Bond {
    bool secure_connections;
    Key ltk;  // the key it encrypts with on reconnection
    uint16_t ediv;
    std::array<uint8_t, 8> rand;
    Key device_irk;
    Address device_identity;
    uint8_t device_identity_type;
};

/* What a central met, in order. */
enum class Seen {
    Connected,       // code: 0
    ConnectRefused,  // the device is not advertising or its filter refuses the central
    Disconnected,    // code: reason (0x13 the device ended it, 0x08 supervision time-out, 0x3D MIC)
    MtuExchanged,    // value: the MTU, little-endian
    ReadResponse,    // handle, bytes
    WriteResponse,   // handle
    ErrorResponse,   // handle, code: the ATT error
    Notification,    // handle, bytes
    Indication,      // handle, bytes
    Confirmed,       // handle: the central sent the confirmation
    PairingFailed,   // code: the SMP reason (0 for its time-out)
    Paired,          // the keys are kept (bond())
    Encrypted,
    EncryptionRefused,  // the device answered the LTK request negatively
    TimedOut,           // code: 1 ATT, 2 SMP
};
struct CentralEvent {
    uint64_t time_us;
    Seen kind;
    uint16_t handle = 0;
    std::vector<uint8_t> bytes;
    uint16_t code = 0;
};
std::vector<CentralEvent> central_log(CentralId id);
std::vector<CentralEvent> central_log_of(CentralId id, Seen kind);
void clear_central_log(CentralId id);

struct CentralState {
    bool connected;
    bool encrypted;
    uint16_t mtu;
    Address address;  // what it connects from now
    uint8_t address_type;
    std::optional<Bond> bond;
};
CentralState central_state(CentralId id);

/* Actions; false when the central cannot start it (not connected, a pairing running, ...). ATT
 * requests wait in order for the answer of the one before, as ATT allows only one outstanding. */
bool connect(CentralId id);
bool disconnect(CentralId id);
bool lose_link(CentralId id);  // the device notices after the supervision time-out
void new_private_address(CentralId id);
bool exchange_mtu(CentralId id);
bool read(CentralId id, uint16_t handle);
bool write_request(CentralId id, uint16_t handle, const std::vector<uint8_t>& value);
bool write_command(CentralId id, uint16_t handle, const std::vector<uint8_t>& value);
bool prepare_write(CentralId id, uint16_t handle, uint16_t offset, const std::vector<uint8_t>& value);
bool execute_write(CentralId id, bool write);
/* A phone's write of a value longer than a request carries: Prepare Writes of MTU-5 bytes each at
 * rising offsets (the MTU as the central holds it now), then an Execute Write. */
bool long_write(CentralId id, uint16_t handle, const std::vector<uint8_t>& value);
/* Writes the CCCD of a value: bit 0 notifications, bit 1 indications. */
bool subscribe(CentralId id, uint16_t cccd_handle, uint16_t value);
/* The central as a server: sends a notification or an indication to the device (a write event of
 * type 3 or 4); an indication waits for rsi_ble_indicate_confirm. */
bool send_to_device(CentralId id, uint16_t handle, const std::vector<uint8_t>& value, bool indicate);
bool pair(CentralId id);
bool abort_pairing(CentralId id, uint8_t reason = 0x08);
enum class KeyChoice { Stored, Wrong };
/* Starts encryption with the bond's key (or a wrong one): the device sees an LTK request. */
bool encrypt(CentralId id, KeyChoice key = KeyChoice::Stored);
void forget_bond(CentralId id);
/* Gives the central a bond it kept from an earlier process (a reboot test's first phase). */
void set_bond(CentralId id, const Bond& bond);

/* The database as the central discovers it: each attribute's type and value as ATT carries them
 * (little-endian UUIDs); unreadable values are empty. Needs a connection. */
struct DiscoveredAttribute {
    uint16_t handle;
    std::vector<uint8_t> type;
    std::vector<uint8_t> value;
};
std::vector<DiscoveredAttribute> discover(CentralId id);

/* ---- Violations the device committed ---- */

enum class Violation {
    ResponseWithoutRequest,    // a write response or error with nothing outstanding
    ConfirmWithoutIndication,  // rsi_ble_indicate_confirm with no indication from the central
    RequestUnanswered,         // a central's request left for the ATT time-out
    UnsubscribedNotification,  // a notification the peer has not enabled
    UnsubscribedIndication,
    IndicationBeforeConfirmation,
    ValueLongerThanMtu,  // a notification or indication longer than MTU-3
};
struct ViolationRecord {
    uint64_t time_us;
    Violation kind;
    uint16_t handle;
};
std::vector<ViolationRecord> violations();
void clear_violations();

/* What the stack did with values the device sent: cut to MTU - 3 (also logged on stderr), or refused
 * for want of a free buffer (the stack reports the next free one with the more-data event). */
struct TxCounters {
    uint32_t truncated;
    uint32_t refused_no_buffer;
};
TxCounters tx_counters();

/* ---- The stack ---- */

struct Attribute {
    uint16_t handle;
    std::vector<uint8_t> type;  // little-endian UUID
    uint8_t property;
    uint16_t config_bitmap;
    std::vector<uint8_t> value;  // a declaration in its standard form
};
std::vector<Attribute> gatt_database();

struct Advertising {
    bool on;
    uint8_t adv_type, filter_type, own_addr_type, direct_addr_type, channel_map;
    Address direct_addr;
    uint16_t interval_min, interval_max;
    Address address;  // what the air sees
    uint8_t address_type;
};
Advertising advertising();
std::vector<uint8_t> advertise_data();
std::vector<uint8_t> scan_response_data();

struct ListEntry {
    uint8_t type;
    Address address;
    Key peer_irk{};
    Key local_irk{};
};
std::vector<ListEntry> accept_list();
std::vector<ListEntry> resolving_list();
struct Privacy {
    bool resolution_enabled;
    uint16_t rpa_timeout_s;
    std::vector<std::pair<ListEntry, uint8_t>> privacy_modes;  // entry, mode
    Key local_irk;
    std::optional<std::pair<uint8_t, uint8_t>> buffer_info;  // mode, count
};
Privacy privacy();
std::string local_name();

/* ---- Address helpers ---- */

/* SMP's ah(): the 24-bit hash of prand under irk. */
uint32_t ah(const Key& irk, uint32_t prand);
/* A resolvable private address from irk and a 22-bit random part. */
Address make_rpa(const Key& irk, uint32_t prand);
bool resolves(const Key& irk, const Address& address);

}  // namespace vexa_nwp::ble

#endif
