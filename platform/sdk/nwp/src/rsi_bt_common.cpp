// The Bluetooth calls common to every role: the device's identity.
#include <cstring>

#include "rsi_bt_common_apis.h"
#include "sli_nwp.h"

extern "C" int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
    SliNwpCommandLock lock;
    sl_status_t status =
        vexa_nwp::begin_command("rsi_bt_get_local_device_address", vexa_nwp::gate_ble, "%s", "");
    if (status != SL_STATUS_OK) return static_cast<int32_t>(status);
    if (resp == nullptr) return static_cast<int32_t>(SL_STATUS_NULL_POINTER);
    std::array<uint8_t, 6> address = vexa_nwp::ble_address();
    memcpy(resp, address.data(), address.size());
    return 0;
}
