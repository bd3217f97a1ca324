// The BLE half of the model, GAP and connections: the stack's state, advertising and its filters, the
// link's procedures, and the scripted centrals' scans and connections. The GATT server and security
// live beside it. Everything runs under the model's lock; a PDU crossing the air is a timed action, and
// an action of an ended link finds its epoch changed and does nothing.
#include <algorithm>
#include <cstring>

#include "nwp_ble_i.h"
#include "nwp_ble_state_i.h"

namespace vexa_nwp::ble {

namespace {

constexpr size_t kMaxAdvData = RSI_BLE_MAX_ADV_DATA_LEN;
constexpr size_t kMaxName = 49;

uint64_t interval_us() {
    const uint32_t fixed_us = vexa_chip::costs().ble_event_us;
    return fixed_us != 0 ? fixed_us : uint64_t{link().interval} * 1250;
}

// From now to the n-th connection event after now.
uint64_t until_event(int n) {
    const uint64_t step = interval_us();
    const uint64_t now = now_us();
    const uint64_t since = now > link().anchor_us ? now - link().anchor_us : 0;
    return step - since % step + uint64_t(n - 1) * step;
}

void reset_stack() {
    ble().stack = Stack{};
    build_builtin_database();
    stack().local_irk = local_irk_from_secret();
}

// ---- Addresses and filters ----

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

bool filter_allows(const Central& central, bool connection) {
    uint8_t filter = stack().params.filter_type;
    bool filtered = connection ? (filter & 2) != 0 : (filter & 1) != 0;
    if (!filtered) return true;
    uint8_t type;
    Address address = central_address(central, &type);
    return in_accept_list(address, type);
}

// ---- The link ----

void central_link_ended(Central& central, uint16_t reason) {
    central.connected = false;
    central.encrypted = false;
    central.queue.clear();
    central.in_flight.reset();
    central.pairing = false;
    central.mtu = initial_mtu();
    note(central, Seen::Disconnected, 0, {}, reason);
}

uint64_t supervision_us() {
    return uint64_t{link().timeout} * 10000;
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

}  // namespace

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

void note(Central& central, Seen kind, uint16_t handle, Bytes bytes, uint16_t code) {
    central.log.push_back({now_us(), kind, handle, std::move(bytes), code});
}

Central* central_of_link() {
    Link& l = link();
    if (!l.up || l.central < 0) return nullptr;
    return &ble().centrals[static_cast<size_t>(l.central)];
}

void over_air(int pdus, std::function<void()> action) {
    uint32_t epoch = ble().epoch;
    schedule_after_us(until_event(pdus), [epoch, action = std::move(action)] {
        if (ble().epoch == epoch && link().up) action();
    });
}

void to_central(int pdus, std::function<void(Central&)> action) {
    over_air(pdus, [action = std::move(action)] {
        Central* central = central_of_link();
        if (central != nullptr && !link().lost) action(*central);
    });
}

Address central_address(const Central& central, uint8_t* type) {
    *type = central.config.use_rpa ? 1 : central.config.identity_type;
    return central.config.use_rpa ? central.rpa : central.config.identity;
}

sl_status_t link_status(const uint8_t* address) {
    if (!link().up) return SL_STATUS_INVALID_STATE;
    if (memcmp(address, link().peer.data(), 6) != 0) return SL_STATUS_INVALID_PARAMETER;
    return SL_STATUS_OK;
}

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
    const bool answered = filter_allows(central, false);
    if (answered) advert.scan_response = s.scan_response;
    capture_scan(central, answered);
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
    l.mtu = initial_mtu();
    l.data_length = initial_data_length();
    l.anchor_us = now_us();
    l.buffers = ble().settings.tx_buffers;
    const ListEntry* identity = resolve(l.air, l.air_type);
    l.peer = identity != nullptr ? identity->address : l.air;
    l.peer_type = identity != nullptr ? static_cast<uint8_t>(identity->type + 2) : l.air_type;
    capture_connect();
    s.advertising = false;
    ble().epoch++;
    central.connected = true;
    central.epoch = ble().epoch;
    central.mtu = initial_mtu();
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

std::string local_name() {
    Lock lock(model_lock());
    return stack().name;
}

}  // namespace vexa_nwp::ble
