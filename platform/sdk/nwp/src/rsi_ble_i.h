// Private to the SDK's network-processor layer: not for use outside it.
// Shared pieces of the SDK layer's BLE calls.
#pragma once

#include <cstdint>

#include "sl_status.h"
#include "sl_wifi_types.h"

namespace sli_ble {

// An address as text for the call log ("-" for NULL), built without the heap.
struct AddressText {
    char text[18];
    explicit AddressText(const uint8_t* address);
};

inline int32_t as_int(sl_status_t status) {
    return static_cast<int32_t>(status);
}

// Hands a BLE event from the NWP's queue to its callback; runs on "si91x_async_rx_event".
void dispatch(sl_wifi_buffer_t* buffer);

}  // namespace sli_ble
