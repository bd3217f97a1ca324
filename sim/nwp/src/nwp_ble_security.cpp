// The BLE half of the model, security: Just Works pairing (legacy and Secure Connections), encryption
// with a bond's key, and privacy (the local IRK, the resolving list, the device's private address).
#include <algorithm>
#include <cstring>

#include "mbedtls/sha256.h"
#include "nwp_ble_i.h"
#include "nwp_ble_state_i.h"
#include "vexa_nwp_crypto.h"

namespace vexa_nwp::ble {

namespace {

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

// SMP codes as the capture writes them (the pairing request and response carry theirs).
constexpr uint8_t kSmpPairingConfirm = 0x03;
constexpr uint8_t kSmpPairingRandom = 0x04;
constexpr uint8_t kSmpPairingFailed = 0x05;
constexpr uint8_t kSmpEncryptionInformation = 0x06;
constexpr uint8_t kSmpCentralIdentification = 0x07;
constexpr uint8_t kSmpIdentityInformation = 0x08;
constexpr uint8_t kSmpIdentityAddressInformation = 0x09;
constexpr uint8_t kSmpPublicKey = 0x0C;
constexpr uint8_t kSmpDhKeyCheck = 0x0D;

bool is_private(const Address& address, uint8_t type) {
    return type == 1 && (address[5] & 0xC0) == 0x40;
}

// ---- Pairing ----

// SMP PDUs of one step, each with whether the central sent it.
using SmpPdus = std::vector<std::pair<bool, Bytes>>;

void capture_steps(const SmpPdus& pdus) {
    for (const auto& [from_central, pdu] : pdus) capture_smp(from_central, pdu);
}

// An SMP PDU carrying values given most significant byte first, as the security functions give them.
template <typename... Values>
Bytes smp_pdu(uint8_t code, const Values&... values) {
    Bytes pdu{code};
    (pdu.insert(pdu.end(), values.rbegin(), values.rend()), ...);
    return pdu;
}

struct PairingOutcome {
    bool sc;
    Key device_ltk;  // the key the link is encrypted with from now on
    uint16_t ediv;
    std::array<uint8_t, 8> rand;
    // Secure Connections' exchanges: the public keys, the device's commitment and both nonces, then the
    // DHKey checks.
    SmpPdus keys_and_nonces, checks;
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
    const Be16 confirm = f4(b.x, a.x, nb, 0);  // the responder's commitment, which the central checks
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
    outcome.keys_and_nonces = {{true, smp_pdu(kSmpPublicKey, a.x, a.y)},
                               {false, smp_pdu(kSmpPublicKey, b.x, b.y)},
                               {false, smp_pdu(kSmpPairingConfirm, confirm)},
                               {true, smp_pdu(kSmpPairingRandom, na)},
                               {false, smp_pdu(kSmpPairingRandom, nb)}};
    outcome.checks = {{true, smp_pdu(kSmpDhKeyCheck, ea)}, {false, smp_pdu(kSmpDhKeyCheck, eb)}};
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

// The keys each side distributes, the device's first, for the capture. Keys and EDIV go as SMP carries
// them, least significant byte first.
SmpPdus distributed_keys(uint8_t device_keys, uint8_t central_keys, const PairingOutcome& outcome,
                         const rsi_bt_event_le_security_keys_t& keys, const Central& central) {
    SmpPdus pdus;
    auto put = [&pdus](bool from_central, uint8_t code, std::initializer_list<Bytes> parts) {
        Bytes pdu{code};
        for (const Bytes& part : parts) pdu.insert(pdu.end(), part.begin(), part.end());
        pdus.emplace_back(from_central, std::move(pdu));
    };
    const Key& device_irk = stack().local_irk;
    const Address identity = ble_address();
    if (!outcome.sc && (device_keys & kSmpKeyEnc) != 0) {
        put(false, kSmpEncryptionInformation, {Bytes(outcome.device_ltk.begin(), outcome.device_ltk.end())});
        put(false, kSmpCentralIdentification,
            {le16(outcome.ediv), Bytes(outcome.rand.begin(), outcome.rand.end())});
    }
    if ((device_keys & kSmpKeyId) != 0) {
        put(false, kSmpIdentityInformation, {Bytes(device_irk.begin(), device_irk.end())});
        put(false, kSmpIdentityAddressInformation, {{0}, Bytes(identity.begin(), identity.end())});
    }
    if (!outcome.sc && (central_keys & kSmpKeyEnc) != 0) {
        put(true, kSmpEncryptionInformation, {Bytes(keys.remote_ltk, keys.remote_ltk + 16)});
        put(true, kSmpCentralIdentification,
            {le16(static_cast<uint16_t>(keys.remote_ediv)), Bytes(keys.remote_rand, keys.remote_rand + 8)});
    }
    if ((central_keys & kSmpKeyId) != 0) {
        const CentralConfig& c = central.config;
        put(true, kSmpIdentityInformation, {Bytes(c.irk.begin(), c.irk.end())});
        put(true, kSmpIdentityAddressInformation,
            {{c.identity_type}, Bytes(c.identity.begin(), c.identity.end())});
    }
    return pdus;
}

void finish_pairing(const std::array<uint8_t, 7>& pres) {
    Central* central = central_of_link();
    PairingOutcome outcome{};
    if (!run_pairing(pres, outcome)) {
        capture_smp(false, {kSmpPairingFailed, kSmpReasonConfirmFailed});
        smp_failed(kSmpFailedBase | kSmpReasonConfirmFailed);
        note(*central, Seen::PairingFailed, 0, {}, kSmpReasonConfirmFailed);
        central->pairing = false;
        return;
    }
    Link& l = link();
    l.smp = Smp::Running;
    const uint8_t central_keys = l.preq[5] & pres[5];
    const uint8_t device_keys = pres[6];
    if (outcome.sc) {
        over_air(2, [exchanged = outcome.keys_and_nonces] {
            capture_steps(exchanged);
            rsi_bt_event_sc_method_t method{kScJustWorks};
            raise(EventId::ScMethod, method);
        });
    }
    over_air(4, [outcome] {
        capture_steps(outcome.checks);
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
    over_air(6, [outcome, central_keys, device_keys] {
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
        if (c != nullptr) capture_steps(distributed_keys(device_keys, central_keys, outcome, keys, *c));
        l.smp = Smp::Idle;
        raise(EventId::SecurityKeys, keys);
        if (c == nullptr || l.lost) return;
        c->pairing = false;
        c->bond = Bond{
            outcome.sc, outcome.device_ltk, outcome.ediv, outcome.rand, stack().local_irk, ble_address(), 0};
        note(*c, Seen::Paired);
    });
}

}  // namespace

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

const ListEntry* resolve(const Address& address, uint8_t type) {
    if (!stack().resolution || !is_private(address, type)) return nullptr;
    for (const ListEntry& entry : stack().resolving) {
        if (resolves(entry.peer_irk, address)) return &entry;
    }
    return nullptr;
}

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

// ==== The SDK layer's side ====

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
        capture_smp(false, Bytes(pres.begin(), pres.end()));
        Central* central = central_of_link();
        if (link().lost || !central->pairing) return;
        // The central needs NoInputNoOutput on one side for Just Works, which cannot give MITM.
        if (central->config.require_mitm) {
            central->pairing = false;
            note(*central, Seen::PairingFailed, 0, {}, kSmpReasonAuthRequirements);
            over_air(1, [] {
                capture_smp(true, {kSmpPairingFailed, kSmpReasonAuthRequirements});
                smp_failed(kSmpFailedBase | kSmpReasonAuthRequirements);
            });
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
        capture_smp(true, Bytes(preq.begin(), preq.end()));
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
    over_air(1, [reason] {
        capture_smp(true, {kSmpPairingFailed, reason});
        smp_failed(kSmpFailedBase | reason);
    });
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

std::vector<ListEntry> resolving_list() {
    Lock lock(model_lock());
    return stack().resolving;
}

Privacy privacy() {
    Lock lock(model_lock());
    const Stack& s = stack();
    return Privacy{s.resolution, s.rpa_timeout_s, s.privacy_modes, s.local_irk, s.buffer_info};
}

}  // namespace vexa_nwp::ble
