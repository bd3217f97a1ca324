// The Bluetooth calls common to every role: the device's identity, and the address text helper.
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

extern "C" int8_t* rsi_6byte_dev_address_to_ascii(uint8_t* ascii_mac_address, const uint8_t* hex_addr) {
    if (ascii_mac_address == nullptr) return nullptr;
    static const char kDigits[] = "0123456789ABCDEF";
    char* text = reinterpret_cast<char*>(ascii_mac_address);
    for (int i = 0; i < 6; ++i) {
        const uint8_t byte = hex_addr != nullptr ? hex_addr[5 - i] : 0;
        text[i * 3] = kDigits[byte >> 4];
        text[i * 3 + 1] = kDigits[byte & 0xF];
        text[i * 3 + 2] = i < 5 ? ':' : '\0';
    }
    return reinterpret_cast<int8_t*>(ascii_mac_address);
}
