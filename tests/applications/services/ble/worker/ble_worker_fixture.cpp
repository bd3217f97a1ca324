/*
 * Runs the BLE worker on a booted simulated core and drives it from the test thread. Work meant
 * for the core goes through vexa_sim::run_task with lambdas that capture nothing, so inputs and
 * results travel through statics, while waits poll with vexa_sim::run_until in virtual time.
 * Connection reports reach `reported` through record_report, Run requests from peer writes gather
 * in run_queue for wait_run to drain, and sends run on a spawned task that sending() and sent()
 * observe. boot comes first, then init_worker, then register_services and enable.
 */
#include "ble_worker_fixture.h"

#include <atomic>
#include <cstring>

#include "FreeRTOS.h"
#include "ble_security.h"
#include "ble_service_config.h"
#include "core/record.h"
#include "core_test_support.h"
#include "nvm.h"
#include "nvm_service_start.h"
#include "nwp_test_support.h"
#include "primitive_test_support.h"
#include "queue.h"
#include "vexa_board.h"
#include "vexa_nwp.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim.h"
#include "vexa_sim_context.h"

namespace ble_worker_test {

namespace {

// Connection reports in arrival order, cleared at every boot.
std::vector<Report> reported;
// Allocated by the first init_worker and kept for the whole process, so service objects created in
// later tests post to the same queue.
VexaMessageQueue* run_queue;
// Written by the spawned sender task and read by the test's wait conditions.
std::atomic<bool> send_busy{false};
Bytes send_payload;
bool send_sent;

// Nothing in these tests sends a frame to the host; the service objects only need a channel to exist.
IntercomChannel* const kNoChannel = reinterpret_cast<IntercomChannel*>(uintptr_t{0x1000});

// Passed to ble_worker_init. The address arrives as zero-terminated text and is copied into a
// std::string, which the tests expect empty on a disconnection.
void record_report(void*, bool connected, const uint8_t* address) {
    VexaSimHostScope host;
    reported.push_back({connected, std::string(reinterpret_cast<const char*>(address))});
}

const char* const kDeviceInfo[] = {"SN-0042", "HW-3", "SW-1.2.3"};

}  // namespace

// Fills only the fields a loaded bond uses: sc_enable is 1 and the LTK is 0xA0 to 0xAF, describing
// a Secure Connections bond with a made-up key. The whole record is then copied into the 116-byte
// array.
std::array<uint8_t, 116> bond_record_for(const ble::CentralConfig& config, const ble::Key& local_irk) {
    BleSecurityData record{};
    memcpy(record.irk.dev_addr, config.identity.data(), 6);
    memcpy(record.irk.local_irk, local_irk.data(), 16);
    memcpy(record.irk.remote_irk, config.irk.data(), 16);
    record.irk.Identity_addr_type = config.identity_type;
    memcpy(record.irk.Identity_addr, config.identity.data(), 6);
    record.ltk.enabled = 1;
    record.ltk.sc_enable = 1;
    for (uint8_t i = 0; i < 16; ++i) record.ltk.localltk[i] = static_cast<uint8_t>(0xA0 + i);
    std::array<uint8_t, 116> bytes;
    memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

void Worker::boot(const std::string& state_folder) {
    reported.clear();
    if (!state_folder.empty()) {
        std::string error;
        ASSERT_TRUE(vexa_board::state_open(state_folder, error)) << error;
        ASSERT_TRUE(vexa_board::state_map_images(error)) << error;
    }
    // Death tests started after boot use the threadsafe style, which re-runs the test binary in
    // the child instead of forking the running simulation.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The reaper runs, as in the booted firmware: a joined thread is Stopped only once it is reaped.
    core_test::boot(true, [] {
        SystemInit();
        core_test::start_reaper();
    });
    nwp_test::init();
    ASSERT_TRUE(nvm_test::start());
}

void Worker::TearDown() {
    // Scenarios that clear expect_no_violation_ skip this check.
    if (!expect_no_violation_) return;
    std::string faults;
    // Joins every violation's kind as a number, so the failure message lists them all.
    for (const auto& v : ble::violations()) faults += std::to_string(static_cast<int>(v.kind)) + " ";
    EXPECT_TRUE(faults.empty()) << "violations: " << faults;
}

void Worker::store_bond_object(const Bytes& bytes) {
    // A static copy so the task body, which captures nothing, can reach the bytes.
    static Bytes object;
    object = bytes;
    static bool written;
    ASSERT_TRUE(vexa_sim::run_task([] {
        Nvm* nvm = static_cast<Nvm*>(vexa_record_open("nvm"));
        written = nvm_write(nvm, BLE_SECURITY_NVM_KEY, object.data(), object.size());
        vexa_record_close("nvm");
    }));
    ASSERT_TRUE(written);
}

bool Worker::init_worker() {
    static bool initialised;
    // Points at this fixture's array for the task body. A slot is allocated only while it is null,
    // so calling init_worker again after a refused init reuses the same service objects.
    static std::array<BleServiceObject*, 5>* services;
    services = &services_;
    EXPECT_TRUE(vexa_sim::run_task([] {
        // A queue of 6 BleServiceMessage entries, created once.
        if (run_queue == nullptr) run_queue = vexa_message_queue_alloc(6, sizeof(BleServiceMessage));
        for (size_t i = 0; i < services->size(); ++i) {
            if ((*services)[i] == nullptr)
                (*services)[i] = ble_service_alloc(&service_config[i], run_queue, kNoChannel);
        }
        initialised = ble_worker_init(record_report, &reported);
    }));
    return initialised;
}

void Worker::register_services() {
    static std::array<BleServiceObject*, 5>* services;
    static bool registered;
    services = &services_;
    ASSERT_TRUE(vexa_sim::run_task([] {
        registered = true;
        for (BleServiceObject* s : *services) {
            ble_service_lock(s);
            // Device Information sits in the first slot. Its three characteristics get the SN, HW
            // and SW texts before registration, which the database test then finds at handle 12.
            if (s == (*services)[0]) {
                for (int i = 0; i < 3; ++i) {
                    ble_characteristic_set_data(ble_service_get_characteristic(s, i),
                                                reinterpret_cast<const uint8_t*>(kDeviceInfo[i]),
                                                static_cast<uint8_t>(strlen(kDeviceInfo[i])));
                }
            }
            // The register call comes first, so a failing service does not stop later ones from
            // registering, but the overall result still ends up false.
            registered = ble_service_register(s) && registered;
            ble_service_unlock(s);
        }
    }));
    ASSERT_TRUE(registered);
}

bool Worker::enable() {
    static bool started;
    EXPECT_TRUE(vexa_sim::run_task([] { started = ble_worker_start(); }));
    return started;
}

void Worker::disable() {
    ASSERT_TRUE(vexa_sim::run_task([] { ble_worker_stop(); }, 5000));
}

void Worker::set_name(const char* name) {
    static const char* text;
    text = name;
    ASSERT_TRUE(vexa_sim::run_task([] { ble_worker_set_name(text); }));
}

void Worker::connect(ble::CentralId id) {
    ASSERT_TRUE(ble::connect(id));
    ASSERT_TRUE(vexa_sim::run_until([this] { return worker().connected; }, 1000));
}

void Worker::exchange_mtu(ble::CentralId id, uint16_t mtu) {
    ble::central_config(id).mtu = mtu;
    ASSERT_TRUE(ble::exchange_mtu(id));
    ASSERT_TRUE(vexa_sim::run_until(
        [this, id, mtu] {
            return worker().app_ble_mtu_event.mtu_size == mtu && ble::central_state(id).mtu == mtu;
        },
        1000));
}

void Worker::subscribe(ble::CentralId id, uint16_t cccd, uint16_t value) {
    const size_t responses = ble::central_log_of(id, ble::Seen::WriteResponse).size();
    ASSERT_TRUE(ble::subscribe(id, cccd, value));
    ASSERT_TRUE(wait_central(id, ble::Seen::WriteResponse, responses + 1));
}

BleServiceObject* Worker::wait_run(uint32_t timeout_ms) {
    static BleServiceObject* service;
    service = nullptr;
    // Each poll takes one message without blocking and discards any that are not Run. service is
    // reset first, so a timeout returns nullptr.
    vexa_sim::run_until(
        [] {
            BleServiceMessage taken{};
            if (xQueueReceive(reinterpret_cast<QueueHandle_t>(run_queue), &taken, 0) == pdTRUE &&
                taken.kind == BleServiceMessageRun)
                service = taken.service;
            return service != nullptr;
        },
        timeout_ms);
    return service;
}

void Worker::confirm(uint16_t handle) {
    static uint16_t h;
    h = handle;
    ASSERT_TRUE(vexa_sim::run_task([] { ble_worker_receive_confirm(h, 0); }));
}

void Worker::reject(uint16_t handle) {
    static uint16_t h;
    h = handle;
    ASSERT_TRUE(vexa_sim::run_task([] { ble_worker_receive_reject(h); }));
}

void Worker::send_async(uint16_t handle, const Bytes& value, uint8_t cccd_value) {
    // The payload lives in one namespace variable that the task reads, so only one send can be in
    // flight at a time. send_busy is set before spawning, so sending() is true at once.
    send_payload = value;
    send_busy = true;
    vexa_sim::spawn("BleSrv", [handle, cccd_value] {
        send_sent = ble_worker_send(handle, static_cast<uint16_t>(send_payload.size()), send_payload.data(),
                                    cccd_value);
        send_busy = false;
    });
}

bool Worker::sending() const {
    return send_busy;
}

bool Worker::sent() const {
    return send_sent;
}

bool Worker::wait_central(ble::CentralId id, ble::Seen kind, size_t count, uint32_t timeout_ms) {
    return vexa_sim::run_until([&] { return ble::central_log_of(id, kind).size() >= count; }, timeout_ms);
}

bool Worker::logged(const char* text) {
    return core_test::LogCapture::instance().text().find(text) != std::string::npos;
}

std::vector<Report> Worker::reports() const {
    return reported;
}

}  // namespace ble_worker_test
