#include "intercom_sync.h"

#include "core/kernel.h"
#include "intercom_sync_i.h"

namespace {

struct IntercomSerialPort {
    VexaHalSerialHandle* serial;

    size_t tx(const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
        return vexa_hal_serial_tx(serial, buffer, size, timeout_ms);
    }
    bool tx_wait_complete(uint32_t timeout_ms) {
        return vexa_hal_serial_tx_wait_complete(serial, timeout_ms);
    }
    bool rx_available() { return vexa_hal_serial_rx_available(serial); }
    uint8_t rx() { return vexa_hal_serial_rx(serial); }
    uint32_t tick() { return vexa_get_tick(); }
};

}  // namespace

bool intercom_sync_serial(VexaHalSerialHandle* serial) {
    IntercomSerialPort port{serial};
    return intercom_sync_run(port);
}
