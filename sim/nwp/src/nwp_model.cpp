// The network processor's state (off, booting, up), its gates, scripted failures, the call log and the
// queues towards the SDK layer.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "nwp_model_i.h"
#include "task.h"
#include "vexa_chip_costs.h"
#include "vexa_sim_context.h"
#include "vexa_sim_core.h"

namespace vexa_nwp {

namespace {

std::map<uint32_t, std::pair<std::function<void()>, bool>>& actions() {
    static std::map<uint32_t, std::pair<std::function<void()>, bool>> pending;  // key: serial
    return pending;
}
std::map<uint32_t, uint32_t>& action_event_ids() {
    static std::map<uint32_t, uint32_t> ids;  // serial: the simulator's event id
    return ids;
}
uint32_t next_action = 1;

void run_action(void* context) {
    auto serial = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    Lock lock(model_lock());
    auto found = actions().find(serial);
    if (found == actions().end()) return;
    std::function<void()> action = std::move(found->second.first);
    actions().erase(found);
    action_event_ids().erase(serial);
    action();
}

// The name of the calling task; read before the model's lock is taken (kernel calls switch).
std::string current_thread_name() {
    if (!vexa_sim_in_firmware() || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return "";
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    return task != nullptr ? pcTaskGetName(task) : "";
}

void log_call_v(const char* function, const char* format, va_list arguments) {
    std::string thread = current_thread_name();
    VexaSimHostScope host;
    char text[256];
    vsnprintf(text, sizeof text, format, arguments);
    Lock lock(model_lock());
    record_bounded(model().calls, Call{now_us(), std::move(thread), function, text}, model().bounds.call_log);
}

void raise_line() {
    vexa_sim_irq_raise(kIrqLine);
}

// Moves the held-back answers and events whose time has come to their queues.
void land_in_flight() {
    Model& m = model();
    bool landed = false;
    while (!m.in_flight.empty() && m.in_flight.front().at_us <= now_us()) {
        InFlight& item = m.in_flight.front();
        if (item.completion) {
            m.completions.push_back(*item.completion);
        } else {
            m.events.push_back(std::move(item.event));
        }
        m.in_flight.pop_front();
        landed = true;
    }
    if (landed) raise_line();
}

// Without jitter (or with a draw of 0 and nothing held back) the item is queued at once; else it is
// held back, never overtaking what was held back before it.
void hand_over(std::optional<Completion> completion, std::unique_ptr<OwnedPacket> event) {
    Model& m = model();
    const uint64_t extra = vexa_sim_jitter_draw(VexaSimJitterNwp, kJitterAnswerUs);
    if (extra == 0 && m.in_flight.empty()) {
        if (completion) {
            m.completions.push_back(*completion);
        } else {
            m.events.push_back(std::move(event));
        }
        raise_line();
        return;
    }
    const uint64_t now = now_us();
    uint64_t at = now + extra;
    if (!m.in_flight.empty()) at = std::max(at, m.in_flight.back().at_us);
    m.in_flight.push_back(InFlight{at, completion, std::move(event)});
    schedule_after_us(at - now, land_in_flight);
}

}  // namespace

std::recursive_mutex& model_lock() {
    static std::recursive_mutex lock;
    return lock;
}

Model& model() {
    static Model state;
    return state;
}

uint64_t now_us() {
    return vexa_sim_now_us();
}

void schedule_after_us(uint64_t delay_us, std::function<void()> action, bool session) {
    uint32_t serial = next_action++;
    actions()[serial] = {std::move(action), session};
    uint64_t at = vexa_sim_now_cycles() + delay_us * VEXA_SIM_CYCLES_PER_US;
    action_event_ids()[serial] =
        vexa_sim_event_at(at, run_action, reinterpret_cast<void*>(static_cast<uintptr_t>(serial)));
}

void schedule_at_ms(uint64_t at_ms, std::function<void()> action) {
    uint64_t now = now_us();
    if (at_ms * 1000 <= now) {
        action();
        return;
    }
    schedule_after_us(at_ms * 1000 - now, std::move(action), false);
}

void cancel_session_actions() {
    for (auto it = actions().begin(); it != actions().end();) {
        if (it->second.second) {
            vexa_sim_event_cancel(action_event_ids()[it->first]);
            action_event_ids().erase(it->first);
            it = actions().erase(it);
        } else {
            ++it;
        }
    }
}

uint32_t new_token() {
    return model().next_token++;
}

void queue_completion(uint32_t token, sl_status_t status) {
    hand_over(Completion{token, status}, nullptr);
}

void queue_event(sl_wifi_event_t event, const void* data, size_t length) {
    auto packet = std::make_unique<OwnedPacket>();
    packet->event = event;
    const auto* bytes = static_cast<const uint8_t*>(data);
    packet->bytes.assign(bytes, bytes + length);
    packet->buffer = {static_cast<uint32_t>(length), packet->bytes.data()};
    hand_over(std::nullopt, std::move(packet));
}

void queue_frame(std::unique_ptr<OwnedPacket> frame) {
    model().frames.push_back(std::move(frame));
    raise_line();
}

// ---- Gates ----

namespace {
bool client_mode(uint16_t mode) {
    return mode == SL_WIFI_CLIENT_MODE || mode == SL_WIFI_ENTERPRISE_CLIENT_MODE ||
           mode == SL_WIFI_CONCURRENT_MODE;
}
}  // namespace

bool gate_always(const Running&) {
    return true;
}
bool gate_wifi_client(const Running& running) {
    return client_mode(running.config.boot_config.oper_mode) && !running.wlan_radio_disabled;
}
bool gate_statistics(const Running& running) {
    return running.config.boot_config.oper_mode == SL_WIFI_TRANSMIT_TEST_MODE ||
           client_mode(running.config.boot_config.oper_mode);
}
bool gate_rf_test(const Running& running) {
    return running.config.boot_config.oper_mode == SL_WIFI_TRANSMIT_TEST_MODE;
}
bool gate_ble(const Running& running) {
    return running.config.boot_config.coex_mode == SL_WIFI_SYSTEM_BLE_MODE ||
           running.config.boot_config.coex_mode == SL_WIFI_SYSTEM_WLAN_BLE_MODE;
}

// ---- Commands ----

void add_module(Module& module) {
    Lock lock(model_lock());
    module.next = model().modules;
    model().modules = &module;
}

bool is_up() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return model().up;
}

sl_status_t begin_command(const char* function, Gate gate, const char* arguments_format, ...) {
    va_list arguments;
    va_start(arguments, arguments_format);
    log_call_v(function, arguments_format, arguments);
    va_end(arguments);
    VexaSimHostScope host;
    Lock lock(model_lock());
    Model& m = model();
    auto failure = m.failures.find(function);
    if (failure != m.failures.end() && failure->second.first > 0) {
        sl_status_t status = failure->second.second;
        if (--failure->second.first == 0) m.failures.erase(failure);
        return status;
    }
    if (gate == nullptr) return SL_STATUS_OK;
    if (!m.up) return SL_STATUS_NOT_INITIALIZED;
    return gate(Running{m.config, m.wlan_radio_disabled}) ? SL_STATUS_OK : SL_STATUS_INVALID_STATE;
}

namespace {

// Everything the running NWP holds ends; what the firmware has not taken yet is discarded.
bool go_off_locked() {
    Model& m = model();
    bool was_on = m.up || m.boot_token != 0;
    cancel_session_actions();
    m.counters.events_discarded_by_deinit += static_cast<uint32_t>(
        m.events.size() + std::count_if(m.in_flight.begin(), m.in_flight.end(),
                                        [](const InFlight& item) { return !item.completion; }));
    m.counters.frames_discarded_by_deinit += static_cast<uint32_t>(m.frames.size());
    m.in_flight.clear();
    m.events.clear();
    m.frames.clear();
    m.completions.clear();
    m.busy_until_us = 0;
    m.up = false;
    m.boot_token = 0;
    m.wlan_radio_disabled = false;
    if (was_on) {
        for (Module* module = m.modules; module != nullptr; module = module->next) {
            if (module->on_off) module->on_off();
        }
    }
    return was_on;
}

}  // namespace

uint32_t start_boot(const sl_wifi_device_configuration_t& configuration, bool default_handler) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    Model& m = model();
    go_off_locked();
    uint32_t token = new_token();
    m.boot_token = token;
    m.config = configuration;
    m.default_handler = default_handler;
    std::optional<sl_status_t> failure = m.boot_failure;
    m.boot_failure.reset();
    schedule_after_us(vexa_chip::costs().nwp_boot_us, [token, failure] {
        Model& m = model();
        m.boot_token = 0;
        if (failure) {
            queue_completion(token, *failure);
            return;
        }
        m.up = true;
        m.boots++;
        m.region_operating_mode.reset();
        m.region_band.reset();
        m.region_code.reset();
        m.antenna.reset();
        for (Module* module = m.modules; module != nullptr; module = module->next) {
            if (module->on_up) module->on_up();
        }
        queue_completion(token, SL_STATUS_OK);
    });
    return token;
}

bool power_off() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return go_off_locked();
}

uint32_t start_work(uint32_t cost_us) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    Model& m = model();
    const uint64_t now = now_us();
    m.busy_until_us = std::max(m.busy_until_us, now) + cost_us;
    uint32_t token = new_token();
    schedule_after_us(m.busy_until_us - now, [token] { queue_completion(token, SL_STATUS_OK); });
    return token;
}

bool caller_can_wait() {
    return vexa_sim_in_firmware() && xTaskGetSchedulerState() == taskSCHEDULER_RUNNING && __get_IPSR() == 0;
}

void abandon(uint32_t token) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    Model& m = model();
    for (Module* module = m.modules; module != nullptr; module = module->next) {
        if (module->on_abandon) module->on_abandon(token);
    }
    std::erase_if(m.completions, [token](const Completion& c) { return c.token == token; });
    std::erase_if(m.in_flight, [token](const InFlight& item) {
        return item.completion && item.completion->token == token;
    });
}

// ---- Queues ----

bool take_completion(uint32_t token, sl_status_t* status) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    auto& completions = model().completions;
    for (auto it = completions.begin(); it != completions.end(); ++it) {
        if (it->token == token) {
            *status = it->status;
            completions.erase(it);
            return true;
        }
    }
    return false;
}

bool completions_pending() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return !model().completions.empty();
}

bool events_pending() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return !model().events.empty();
}

bool frames_pending() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return !model().frames.empty();
}

namespace {
Packet* take_from(std::deque<std::unique_ptr<OwnedPacket>>& queue) {
    if (queue.empty()) return nullptr;
    OwnedPacket* packet = queue.front().release();
    queue.pop_front();
    return packet;
}
}  // namespace

Packet* take_event() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return take_from(model().events);
}

Packet* take_frame() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return take_from(model().frames);
}

void release(Packet* packet) {
    VexaSimHostScope host;
    delete static_cast<OwnedPacket*>(packet);
}

void count_event_dropped() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    model().counters.events_dropped_empty_slot++;
}

// ---- Facts ----

sl_wifi_firmware_version_t firmware_version() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return model().version;
}

sl_mac_address_t station_mac() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return model().station_mac;
}

std::array<uint8_t, 6> ble_address() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return model().ble_address;
}

void random_bytes(uint8_t* out, size_t length) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(model().random());
}

void record_region(uint32_t operating_mode, uint32_t band, uint32_t region) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    model().region_operating_mode = operating_mode;
    model().region_band = band;
    model().region_code = region;
}

void record_antenna(uint32_t antenna) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    model().antenna = antenna;
}

void disable_wlan_radio() {
    VexaSimHostScope host;
    Lock lock(model_lock());
    model().wlan_radio_disabled = true;
}

// ---- Scenario ----

Bounds& bounds() {
    Lock lock(model_lock());
    return model().bounds;
}

void set_firmware_version(const sl_wifi_firmware_version_t& version) {
    Lock lock(model_lock());
    model().version = version;
}

void set_station_mac(const sl_mac_address_t& mac) {
    Lock lock(model_lock());
    model().station_mac = mac;
}

void set_ble_address(const std::array<uint8_t, 6>& address) {
    Lock lock(model_lock());
    model().ble_address = address;
}

void set_device_mac(const std::array<uint8_t, 6>& mac) {
    Lock lock(model_lock());
    std::copy(mac.begin(), mac.end(), model().station_mac.octet);
    uint32_t low = uint32_t{mac[3]} << 16 | uint32_t{mac[4]} << 8 | mac[5];
    low = (low + 1) & 0xFFFFFF;
    model().ble_address = {static_cast<uint8_t>(low),
                           static_cast<uint8_t>(low >> 8),
                           static_cast<uint8_t>(low >> 16),
                           mac[2],
                           mac[1],
                           mac[0]};
}

bool load_device_mac(const std::string& path, const std::array<uint8_t, 6>& fresh, std::string& error) {
    std::array<uint8_t, 6> mac = fresh;
    if (!keep_in_state_file(path, mac, "MAC address", error)) return false;
    set_device_mac(mac);
    return true;
}

void set_seed(uint64_t seed) {
    Lock lock(model_lock());
    model().random.seed(seed);
}

void fail_next(const std::string& function, uint32_t count, sl_status_t status) {
    Lock lock(model_lock());
    if (count == 0) {
        model().failures.erase(function);
    } else {
        model().failures[function] = {count, status};
    }
}

void fail_boot(sl_status_t status) {
    Lock lock(model_lock());
    model().boot_failure = status;
}

void inject_module_state(uint8_t state_code, uint8_t reason_code) {
    Lock lock(model_lock());
    if (!model().up) return;
    sl_wifi_module_state_stats_response_t report{};
    report.timestamp = static_cast<uint32_t>(now_us() / 1000);
    report.state_code = state_code;
    report.reason_code = reason_code;
    queue_event(SL_WIFI_STATS_MODULE_STATE_EVENT, &report, sizeof report);
}

std::vector<Call> calls() {
    Lock lock(model_lock());
    return {model().calls.begin(), model().calls.end()};
}

std::vector<Call> calls_of(const std::string& function) {
    Lock lock(model_lock());
    std::vector<Call> found;
    for (const Call& call : model().calls) {
        if (call.function == function) found.push_back(call);
    }
    return found;
}

void clear_calls() {
    Lock lock(model_lock());
    model().calls.clear();
}

std::optional<Recorded> recorded() {
    Lock lock(model_lock());
    const Model& m = model();
    if (!m.up) return std::nullopt;
    return Recorded{m.config,      m.default_handler, m.boots,   m.region_operating_mode,
                    m.region_band, m.region_code,     m.antenna, m.wlan_radio_disabled};
}

bool up() {
    Lock lock(model_lock());
    return model().up;
}

Counters counters() {
    Lock lock(model_lock());
    return model().counters;
}

}  // namespace vexa_nwp
