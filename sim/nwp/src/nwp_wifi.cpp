// The Wi-Fi half of the model: the air's access points, the station's scan, join, link loss and
// rejoin, and the data frames between the device and the associated AP's network.
#include <algorithm>
#include <cstring>

#include "nwp_model_i.h"
#include "sl_si91x_driver.h"
#include "vexa_chip_costs.h"
#include "vexa_sim_context.h"

namespace vexa_nwp {

namespace {

using Bssid = std::array<uint8_t, 6>;

constexpr uint64_t kBeaconIntervalUs = 102400;
constexpr uint32_t kRetryForever = 0xFFFFFFFF;
constexpr size_t kFramesWaitingMax = 32;
constexpr uint16_t kFrameMin = 14;
constexpr uint16_t kFrameMax = 1514;
constexpr uint8_t kStateAssociated = 0x80;
constexpr uint8_t kStateUnassociated = 0x90;
constexpr uint8_t kReasonBeaconsLost = 1;
constexpr uint8_t kReasonAuthentication = 2;
constexpr uint8_t kReasonRetriesSpent = 3;
constexpr uint8_t kReasonByRequest = 6;

// What the NWP keeps until the firmware sets its own advanced configuration.
constexpr sl_wifi_advanced_client_configuration_t kDefaultAdvanced{kRetryForever, 5, 40, 0};

enum class Station { Idle, Joining, Associated, Rejoining };

struct Wifi {
    // The air (the scenario's; survives deinit).
    std::vector<AccessPoint> air;
    std::optional<sl_status_t> scan_failure;
    bool radio_refuses = false;
    std::function<void(const uint8_t*, size_t)> sink;
    AirObserver observer;
    std::deque<SentFrame> sent;
    std::deque<uint64_t> tx_leaves_us;  // when each frame queued for the air leaves it, in order

    // The running NWP's.
    bool scanning = false;
    std::vector<sl_wifi_extended_scan_result_t> stored;
    sl_wifi_advanced_client_configuration_t advanced = kDefaultAdvanced;
    Station station = Station::Idle;
    uint32_t epoch = 0;  // bumped at every station change; timers of an older epoch do nothing
    uint32_t join_token = 0;
    JoinRequest join{};
    Bssid bssid{};
    uint32_t failed_rejoins = 0;
    bool loss_pending = false;
};

Wifi& wifi() {
    static Wifi state;
    return state;
}

const AccessPoint* find_bssid(const Bssid& bssid) {
    for (const AccessPoint& ap : wifi().air) {
        if (ap.bssid == bssid) return &ap;
    }
    return nullptr;
}

bool hears(const AccessPoint* ap) {
    return ap != nullptr && ap->behaviour != Behaviour::Silent;
}

// The strongest AP the join's configuration names: SSID bytes and length, and bssid and channel when set.
const AccessPoint* find_target(const sl_wifi_client_configuration_t& config) {
    static const Bssid kAny{};
    Bssid bssid;
    memcpy(bssid.data(), config.bssid.octet, bssid.size());
    const AccessPoint* best = nullptr;
    for (const AccessPoint& ap : wifi().air) {
        if (config.ssid.length > sizeof config.ssid.value || ap.ssid.size() != config.ssid.length ||
            memcmp(ap.ssid.data(), config.ssid.value, config.ssid.length) != 0) {
            continue;
        }
        if (bssid != kAny && bssid != ap.bssid) continue;
        if (config.channel.channel != 0 && config.channel.channel != ap.channel) continue;
        if (best == nullptr || ap.rssi > best->rssi) best = &ap;
    }
    return best;
}

// The answer an AP gives to the join's credentials (0: it accepts).
sl_status_t authenticate(const AccessPoint& ap, const JoinRequest& join) {
    if (join.config.security != ap.security) return SL_STATUS_SI91X_SECURITY_MISMATCH;
    if (ap.behaviour == Behaviour::Reject) return SL_STATUS_SI91X_AUTHENTICATION_FAILED;
    if (ap.security != SL_WIFI_OPEN &&
        (ap.passphrase.size() != join.passphrase_length ||
         memcmp(ap.passphrase.data(), join.passphrase, join.passphrase_length) != 0)) {
        return SL_STATUS_SI91X_AUTHENTICATION_FAILED;
    }
    return SL_STATUS_OK;
}

void report_state(uint8_t state, uint8_t reason, const AccessPoint* ap) {
    sl_wifi_module_state_stats_response_t report{};
    report.timestamp = static_cast<uint32_t>(now_us() / 1000);
    report.state_code = state;
    report.reason_code = reason;
    if (ap != nullptr) {
        report.channel = ap->channel;
        report.rssi = static_cast<uint8_t>(-ap->rssi);
        memcpy(report.bssid, ap->bssid.data(), sizeof report.bssid);
    }
    queue_event(SL_WIFI_STATS_MODULE_STATE_EVENT, &report, sizeof report);
}

void set_station(Station station) {
    wifi().station = station;
    wifi().epoch++;
    wifi().loss_pending = false;
}

void associate(const AccessPoint& ap) {
    set_station(Station::Associated);
    wifi().bssid = ap.bssid;
    wifi().failed_rejoins = 0;
    report_state(kStateAssociated, 0, &ap);
}

void schedule_rejoin();

void rejoin_attempt() {
    Wifi& w = wifi();
    const AccessPoint* ap = find_target(w.join.config);
    sl_status_t status = hears(ap) ? authenticate(*ap, w.join) : SL_STATUS_SI91X_NO_AP_FOUND;
    if (status == SL_STATUS_OK) {
        associate(*ap);
        return;
    }
    w.failed_rejoins++;
    if (w.advanced.max_retry_attempts != kRetryForever && w.failed_rejoins >= w.advanced.max_retry_attempts) {
        set_station(Station::Idle);
        report_state(kStateUnassociated, kReasonRetriesSpent, nullptr);
        return;
    }
    if (status != SL_STATUS_SI91X_NO_AP_FOUND) report_state(kStateUnassociated, kReasonAuthentication, ap);
    schedule_rejoin();
}

void schedule_rejoin() {
    uint32_t epoch = wifi().epoch;
    schedule_after_us(uint64_t{wifi().advanced.scan_interval} * 1000000, [epoch] {
        if (wifi().epoch == epoch && wifi().station == Station::Rejoining) rejoin_attempt();
    });
}

// After the air changed: an associated AP no longer heard is lost once its beacons are missed.
void check_link() {
    Wifi& w = wifi();
    if (w.station != Station::Associated || w.loss_pending || hears(find_bssid(w.bssid))) return;
    w.loss_pending = true;
    uint32_t epoch = w.epoch;
    schedule_after_us(uint64_t{w.advanced.beacon_missed_count} * kBeaconIntervalUs, [epoch] {
        Wifi& w = wifi();
        if (w.epoch != epoch) return;
        w.loss_pending = false;
        if (hears(find_bssid(w.bssid))) return;
        const AccessPoint* ap = find_bssid(w.bssid);
        set_station(Station::Rejoining);
        report_state(kStateUnassociated, kReasonBeaconsLost, ap);
        schedule_rejoin();
    });
}

std::vector<const AccessPoint*> heard_strongest_first() {
    std::vector<const AccessPoint*> heard;
    for (const AccessPoint& ap : wifi().air) {
        if (hears(&ap)) heard.push_back(&ap);
    }
    std::stable_sort(heard.begin(), heard.end(),
                     [](const AccessPoint* a, const AccessPoint* b) { return a->rssi > b->rssi; });
    return heard;
}

void finish_scan() {
    Wifi& w = wifi();
    w.scanning = false;
    w.stored.clear();
    if (w.scan_failure) {
        sl_status_t status = *w.scan_failure;
        w.scan_failure.reset();
        queue_event(SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION, &status, sizeof status);
        return;
    }
    std::vector<const AccessPoint*> heard = heard_strongest_first();
    std::vector<uint8_t> event(sizeof(sl_wifi_scan_result_t) + heard.size() * sizeof(sl_wifi_scan_info_t));
    sl_wifi_scan_result_t header{static_cast<uint32_t>(heard.size()), 0};
    memcpy(event.data(), &header, sizeof header);
    for (size_t i = 0; i < heard.size(); ++i) {
        const AccessPoint& ap = *heard[i];
        sl_wifi_scan_info_t info{};
        info.rf_channel = ap.channel;
        info.security_mode = static_cast<uint8_t>(ap.security);
        info.rssi_val = static_cast<uint8_t>(-ap.rssi);
        info.network_type = 1;
        memcpy(info.ssid, ap.ssid.data(), std::min(ap.ssid.size(), sizeof info.ssid - 1));
        memcpy(info.bssid, ap.bssid.data(), sizeof info.bssid);
        memcpy(event.data() + sizeof header + i * sizeof info, &info, sizeof info);

        sl_wifi_extended_scan_result_t extended{};
        extended.rf_channel = info.rf_channel;
        extended.security_mode = info.security_mode;
        extended.rssi = info.rssi_val;
        extended.network_type = info.network_type;
        memcpy(extended.ssid, info.ssid, sizeof extended.ssid);
        memcpy(extended.bssid, info.bssid, sizeof extended.bssid);
        extended.beacon_interval = 100;
        w.stored.push_back(extended);
    }
    queue_event(SL_WIFI_SCAN_RESULT_EVENT, event.data(), event.size());
}

void finish_join(uint32_t token, sl_status_t status) {
    Wifi& w = wifi();
    if (w.station != Station::Joining || w.join_token != token) return;
    w.join_token = 0;
    if (status == SL_STATUS_OK) {
        const AccessPoint* ap = find_target(w.join.config);
        status = ap == nullptr ? SL_STATUS_SI91X_NO_AP_FOUND : authenticate(*ap, w.join);
        // The association's report goes ahead of the answer, so the caller sees it after returning.
        if (status == SL_STATUS_OK) {
            associate(*ap);
            check_link();
        }
    }
    if (status != SL_STATUS_OK) set_station(Station::Idle);
    queue_completion(token, status);
}

void on_off() {
    Wifi& w = wifi();
    w.scanning = false;
    w.stored.clear();
    w.advanced = kDefaultAdvanced;
    w.join_token = 0;
    w.failed_rejoins = 0;
    w.tx_leaves_us.clear();
    set_station(Station::Idle);
}

void on_abandon(uint32_t token) {
    if (wifi().station == Station::Joining && wifi().join_token == token) {
        wifi().join_token = 0;
        set_station(Station::Idle);
    }
}

Module wifi_module{"wifi", nullptr, on_off, on_abandon, nullptr};
ModuleRegistration registration(wifi_module);

// A sent frame at the end of its airtime: captured, and given to the bridge.
void put_on_air(std::vector<uint8_t> frame) {
    Wifi& w = wifi();
    if (w.sink) w.sink(frame.data(), frame.size());
    if (w.observer) w.observer(false, now_us(), frame.data(), frame.size());
    record_bounded(w.sent, SentFrame{now_us(), std::move(frame)}, bounds().frame_capture);
}

// declared: the length the descriptor gives, which a faulty radio may get wrong.
void deliver_frame(std::vector<uint8_t> frame, size_t declared) {
    Model& m = model();
    if (wifi().observer) wifi().observer(true, now_us(), frame.data(), frame.size());
    if (wifi().station != Station::Associated) {
        m.counters.frames_dropped_not_associated++;
        return;
    }
    if ((m.config.boot_config.tcp_ip_feature_bit_map & SL_SI91X_TCP_IP_FEAT_BYPASS) == 0) {
        m.counters.frames_dropped_no_bypass++;
        return;
    }
    if (m.frames.size() >= kFramesWaitingMax) {
        m.counters.frames_dropped_queue_full++;
        return;
    }
    // Descriptor, frame, then a tail of 0xA5 up to the 60-byte minimum, so a reader past the frame's
    // end sees non-zero bytes.
    auto packet = std::make_unique<OwnedPacket>();
    size_t room = SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES + std::max<size_t>(frame.size(), 60);
    packet->bytes.assign(room, 0xA5);
    std::fill_n(packet->bytes.begin(), SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES, 0);
    packet->bytes[0] = static_cast<uint8_t>(declared);
    packet->bytes[1] = static_cast<uint8_t>(declared >> 8);
    std::copy(frame.begin(), frame.end(), packet->bytes.begin() + SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES);
    packet->event = 0;
    packet->buffer = {static_cast<uint32_t>(SL_SI91X_RX_DESCRIPTOR_SIZE_BYTES + frame.size()),
                      packet->bytes.data()};
    queue_frame(std::move(packet));
}

}  // namespace

// ---- Port ----

sl_status_t start_scan() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    Wifi& w = wifi();
    if (w.scanning || w.station == Station::Joining) return SL_STATUS_SI91X_SCAN_NOT_POSSIBLE;
    w.scanning = true;
    schedule_after_us(vexa_chip::costs().wifi_scan_band_us, finish_scan);
    return SL_STATUS_IN_PROGRESS;
}

void stored_scan_results(sl_wifi_extended_scan_result_t* out, uint16_t capacity, uint16_t* count) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    const auto& stored = wifi().stored;
    uint16_t copied = static_cast<uint16_t>(std::min<size_t>(capacity, stored.size()));
    std::copy_n(stored.begin(), copied, out);
    *count = copied;
}

void flush_scan_results() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    wifi().stored.clear();
}

void set_advanced_client_configuration(const sl_wifi_advanced_client_configuration_t& configuration) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    wifi().advanced = configuration;
}

uint32_t start_join(const JoinRequest& request) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    Wifi& w = wifi();
    uint32_t token = new_token();
    // The station leaves the network it is on first, and says so, as the processor does. A rejoin in
    // progress just ends: its loss was reported already.
    if (w.station == Station::Associated)
        report_state(kStateUnassociated, kReasonByRequest, find_bssid(w.bssid));
    set_station(Station::Joining);
    w.join = request;
    w.join_token = token;
    const AccessPoint* ap = find_target(request.config);
    const vexa_chip::Costs& costs = vexa_chip::costs();
    if (ap == nullptr) {
        schedule_after_us(costs.wifi_scan_band_us,
                          [token] { finish_join(token, SL_STATUS_SI91X_NO_AP_FOUND); });
    } else if (ap->behaviour != Behaviour::Silent) {
        sl_status_t status = authenticate(*ap, request);
        // A secured AP's handshake follows the association, also when the key turns out wrong there.
        const bool handshake = ap->security != SL_WIFI_OPEN && ap->behaviour == Behaviour::Accept &&
                               status != SL_STATUS_SI91X_SECURITY_MISMATCH;
        const uint32_t time_us = costs.wifi_join_us + (handshake ? costs.wifi_handshake_us : 0);
        schedule_after_us(time_us, [token, status] { finish_join(token, status); });
    }
    return token;
}

bool disconnect() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    Wifi& w = wifi();
    if (w.station != Station::Associated && w.station != Station::Rejoining) return false;
    const AccessPoint* ap = find_bssid(w.bssid);
    set_station(Station::Idle);
    report_state(kStateUnassociated, kReasonByRequest, ap);
    return true;
}

sl_status_t wireless_info(sl_si91x_rsp_wireless_info_t* info) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    Wifi& w = wifi();
    const AccessPoint* ap = find_bssid(w.bssid);
    if (w.station != Station::Associated || ap == nullptr) return SL_STATUS_INVALID_STATE;
    *info = {};
    info->wlan_state = 1;
    info->channel_number = ap->channel;
    memcpy(info->ssid, ap->ssid.data(), std::min(ap->ssid.size(), sizeof info->ssid - 1));
    memcpy(info->mac_address, model().station_mac.octet, sizeof info->mac_address);
    info->sec_type = static_cast<uint8_t>(ap->security);
    memcpy(info->bssid, ap->bssid.data(), sizeof info->bssid);
    return SL_STATUS_OK;
}

sl_status_t signal_strength(int32_t* rssi) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    const AccessPoint* ap = find_bssid(wifi().bssid);
    if (wifi().station != Station::Associated || ap == nullptr) return SL_STATUS_INVALID_STATE;
    *rssi = ap->rssi;
    return SL_STATUS_OK;
}

void count_frame_refused_busy() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    model().counters.frames_refused_command_busy++;
}

sl_status_t send_frame(const void* data, uint16_t length) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    Wifi& w = wifi();
    if (w.station != Station::Associated) return SL_STATUS_INVALID_STATE;
    if (w.radio_refuses) return SL_STATUS_FAIL;
    const vexa_chip::Costs& costs = vexa_chip::costs();
    const uint64_t now = now_us();
    while (!w.tx_leaves_us.empty() && w.tx_leaves_us.front() <= now) w.tx_leaves_us.pop_front();
    if (w.tx_leaves_us.size() >= costs.wifi_tx_queue_frames) {
        model().counters.frames_refused_tx_queue_full++;
        return SL_STATUS_ALLOCATION_FAILED;
    }
    const uint64_t starts = w.tx_leaves_us.empty() ? now : w.tx_leaves_us.back();
    const uint64_t leaves = starts + vexa_chip::wifi_airtime_us(costs, length);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (leaves == now) {
        put_on_air(std::vector<uint8_t>(bytes, bytes + length));
        return SL_STATUS_OK;
    }
    w.tx_leaves_us.push_back(leaves);
    schedule_after_us(leaves - now, [frame = std::vector<uint8_t>(bytes, bytes + length)]() mutable {
        put_on_air(std::move(frame));
    });
    return SL_STATUS_OK;
}

// ---- Scenario ----

void put_ap(const AccessPoint& ap, uint64_t at_ms) {
    Lock lock(model_lock());
    schedule_at_ms(at_ms, [ap] {
        auto& air = wifi().air;
        auto found = std::find_if(air.begin(), air.end(),
                                  [&](const AccessPoint& known) { return known.bssid == ap.bssid; });
        if (found != air.end()) {
            *found = ap;
        } else {
            air.push_back(ap);
        }
        check_link();
    });
}

void remove_ap(const std::array<uint8_t, 6>& bssid, uint64_t at_ms) {
    Lock lock(model_lock());
    schedule_at_ms(at_ms, [bssid] {
        std::erase_if(wifi().air, [&](const AccessPoint& ap) { return ap.bssid == bssid; });
        check_link();
    });
}

std::vector<AccessPoint> aps() {
    Lock lock(model_lock());
    return wifi().air;
}

void fail_scan(sl_status_t status) {
    Lock lock(model_lock());
    wifi().scan_failure = status;
}

std::optional<std::array<uint8_t, 6>> associated_bssid() {
    Lock lock(model_lock());
    if (wifi().station != Station::Associated) return std::nullopt;
    return wifi().bssid;
}

bool inject_frame(const std::vector<uint8_t>& frame, uint64_t at_ms) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    if (frame.size() < kFrameMin || frame.size() > kFrameMax) {
        model().counters.frames_dropped_wrong_length++;
        return false;
    }
    schedule_at_ms(at_ms, [frame] { deliver_frame(frame, frame.size()); });
    return true;
}

void inject_frame_misdescribed(const std::vector<uint8_t>& frame, uint16_t declared_length, uint64_t at_ms) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    schedule_at_ms(at_ms, [frame, declared_length] { deliver_frame(frame, declared_length); });
}

std::vector<SentFrame> sent_frames() {
    Lock lock(model_lock());
    return {wifi().sent.begin(), wifi().sent.end()};
}

void set_radio_refuses(bool refuses) {
    Lock lock(model_lock());
    wifi().radio_refuses = refuses;
}

void set_air_observer(AirObserver observer) {
    Lock lock(model_lock());
    wifi().observer = std::move(observer);
}

void set_frame_sink(std::function<void(const uint8_t* data, size_t length)> sink) {
    Lock lock(model_lock());
    wifi().sink = std::move(sink);
}

}  // namespace vexa_nwp
