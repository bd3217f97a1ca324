// The worker on a booted core with the network processor up and the NVM service open: the five service
// objects of the table, the host's Init of each with known values, and the host's side of peer writes
// (the Run requests a peer write queues, the confirmations and refusals).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ble_service.h"
#include "ble_worker_i.h"
#include "core/message_queue.h"
#include "vexa_nwp_ble.h"

namespace ble_worker_test {

namespace ble = vexa_nwp::ble;
using Bytes = std::vector<uint8_t>;

// What the worker reported to the BLE service.
struct Report {
    bool connected;
    std::string address;
};

// A bond record as the device stores it, for the peer config describes.
std::array<uint8_t, 116> bond_record_for(const ble::CentralConfig& config, const ble::Key& local_irk);

class Worker : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override;

    // Powers the core on (once per process) with the reaper running, over the flash images of a state
    // folder when one is given, then the network processor and the NVM service.
    void boot(const std::string& state_folder = "");

    // Writes an object under the bond's key before the worker loads it.
    void store_bond_object(const Bytes& bytes);
    // The host's system Init; true when the worker was set up.
    bool init_worker();
    // The five service Inits in table order (Device Information gets three short texts).
    void register_services();
    bool enable();
    void disable();
    void set_name(const char* name);

    BleWorker& worker() { return *ble_worker_instance; }
    BleCharacteristicObject* characteristic(int service, int index) {
        return ble_service_get_characteristic(services_[service], index);
    }
    uint16_t value_handle(int service, int index) { return characteristic(service, index)->handle; }
    uint16_t cccd_handle(int service, int index) { return characteristic(service, index)->cccd_handle; }

    // Connects the central (the device advertising) and waits for the worker to see it.
    void connect(ble::CentralId id);
    // The central's MTU exchange, seen by the worker.
    void exchange_mtu(ble::CentralId id, uint16_t mtu);
    void subscribe(ble::CentralId id, uint16_t cccd, uint16_t value);
    // Runs until the worker has asked the host for a Run; returns the service or nullptr.
    BleServiceObject* wait_run(uint32_t timeout_ms = 1000);
    void confirm(uint16_t handle);
    void reject(uint16_t handle);
    // ble_worker_send from a task of its own, as the BLE service thread calls it; sending() holds until
    // it returns.
    void send_async(uint16_t handle, const Bytes& value, uint8_t cccd_value);
    bool sending() const;
    // What the last send returned.
    bool sent() const;
    bool wait_central(ble::CentralId id, ble::Seen kind, size_t count = 1, uint32_t timeout_ms = 1000);
    static bool logged(const char* text);

    std::vector<Report> reports() const;
    std::array<BleServiceObject*, 5> services_{};
    // Scenarios that commit a protocol fault on purpose clear this.
    bool expect_no_violation_ = true;
};

}  // namespace ble_worker_test
