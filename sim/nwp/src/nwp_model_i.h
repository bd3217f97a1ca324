// Internals of the network-processor model, shared by its files. Not for firmware code.
//
// One lock guards all model state. Code under it never calls the kernel or firmware code: a kernel
// call is a switch point, and another task entering the model there would wait on the lock for good.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "vexa_nwp.h"
#include "vexa_nwp_port.h"
#include "vexa_sim_context.h"

namespace vexa_nwp {

using Lock = std::lock_guard<std::recursive_mutex>;
std::recursive_mutex& model_lock();

struct Completion {
    uint32_t token;
    sl_status_t status;
};

struct OwnedPacket : Packet {
    std::vector<uint8_t> bytes;
};

// An answer or event that jitter holds back until `at_us`; they reach the firmware in the order made.
struct InFlight {
    uint64_t at_us;
    std::optional<Completion> completion;  // else the event
    std::unique_ptr<OwnedPacket> event;
};

struct Model {
    // The NWP: off, booting (the boot's token set) or up.
    bool up = false;
    uint32_t boot_token = 0;
    sl_wifi_device_configuration_t config{};  // the boot that made it up, or that is running
    bool default_handler = false;
    uint32_t boots = 0;
    std::optional<sl_status_t> boot_failure;
    std::optional<uint32_t> region_operating_mode, region_band, region_code, antenna;
    bool wlan_radio_disabled = false;

    sl_wifi_firmware_version_t version{0x17, 0x01, 2, 10, 3, 0, 1, 0x0112};
    sl_mac_address_t station_mac{{0x00, 0x23, 0xA7, 0x5E, 0x10, 0x01}};
    std::array<uint8_t, 6> ble_address{0x02, 0x10, 0x5E, 0xA7, 0x23, 0x00};  // least significant first
    std::mt19937_64 random{0x5EED};
    Bounds bounds;
    uint64_t busy_until_us = 0;  // the NWP's processor works on earlier commands until then

    uint32_t next_token = 1;
    std::deque<Completion> completions;
    std::deque<std::unique_ptr<OwnedPacket>> events;
    std::deque<std::unique_ptr<OwnedPacket>> frames;
    std::deque<InFlight> in_flight;
    std::map<std::string, std::pair<uint32_t, sl_status_t>> failures;  // function: count left, status
    std::deque<Call> calls;
    Counters counters{};
    Module* modules = nullptr;
};
Model& model();  // lock held

// Appends entry to a record that keeps its newest `bound` entries.
template <typename T>
void record_bounded(std::deque<T>& record, T entry, size_t bound) {
    record.push_back(std::move(entry));
    while (record.size() > bound) record.pop_front();
}

// Timed actions on the simulated clock. A session action belongs to the running NWP and is cancelled
// when it goes off; a scenario action (the air changing) is kept. Run under the lock, in host scope.
void schedule_after_us(uint64_t delay_us, std::function<void()> action, bool session = true);
void cancel_session_actions();
// A scenario change at an absolute time: at once when that time has passed.
void schedule_at_ms(uint64_t at_ms, std::function<void()> action);
uint64_t now_us();

// One command's work as a module's port runs it: in host scope (its memory the host's), under the lock.
template <typename Body>
auto in_model(Body body) {
    VexaSimHostScope host;
    Lock lock(model_lock());
    return body();
}

// Queue items for the firmware and raise the NWP's line (lock held).
void queue_completion(uint32_t token, sl_status_t status);
void queue_event(sl_wifi_event_t event, const void* data, size_t length);
void queue_frame(std::unique_ptr<OwnedPacket> frame);
uint32_t new_token();

// The board's fact in the file at path (bytes.size() bytes, mode 0600): read into bytes when present,
// else bytes (the new device's value) are written there. A file of another size is an error and is left
// as it is. Host code, before power-on.
bool keep_in_state_file(const std::string& path, std::span<uint8_t> bytes, const char* what,
                        std::string& error);

}  // namespace vexa_nwp
