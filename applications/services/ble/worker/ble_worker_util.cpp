// UUID forms and the database walk. The stack reads declarations back in the air's form (UUIDs
// little-endian), so a read UUID is turned back into written order before it is compared.
#include "ble_worker_util.h"

#include <string.h>

#include <algorithm>

#include "core/check.h"
#include "core/log.h"
#include "rsi_ble_apis.h"

namespace {

constexpr const char* kTag = "BleUtil";
constexpr uint8_t kNotifyOrIndicate = 0x30;
constexpr uint8_t kDeclarationHead = 3;  // properties and the value handle before the UUID

// A UUID read from the database: little-endian, 2 or 16 bytes.
bool uuid_from_air(const uint8_t* bytes, size_t size, uuid_t* out) {
    if (size == 2) {
        *out = ble_uuid16(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
        return true;
    }
    if (size == 16) {
        uint8_t written[16];
        std::reverse_copy(bytes, bytes + 16, written);
        *out = ble_uuid_from_written(written, 16);
        return true;
    }
    return false;
}

enum class Expect { Service, Characteristic };

}  // namespace

extern "C" {

uuid_t ble_uuid16(uint16_t value) {
    uuid_t uuid{};
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}

uuid_t ble_uuid_from_written(const uint8_t* b, uint8_t size) {
    vexa_check(b != nullptr && (size == 2 || size == 16));
    if (size == 2) {
        uint16_t value;
        memcpy(&value, b, 2);
        return ble_uuid16(value);
    }
    uuid_t uuid{};
    uuid.size = 16;
    uuid128_t& v = uuid.val.val128;
    v.data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
              static_cast<uint32_t>(b[2]) << 8 | b[3];
    v.data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    v.data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    constexpr uint8_t kData4[8] = {9, 8, 11, 10, 15, 14, 13, 12};
    for (size_t i = 0; i < 8; ++i) v.data4[i] = b[kData4[i]];
    return uuid;
}

bool ble_uuid_equal(const uuid_t* a, const uuid_t* b) {
    vexa_check(a != nullptr && b != nullptr);
    if (a->size != b->size) return false;
    if (a->size == 2) return a->val.val16 == b->val.val16;
    if (a->size != 16) return false;
    const uuid128_t& x = a->val.val128;
    const uuid128_t& y = b->val.val128;
    return x.data1 == y.data1 && x.data2 == y.data2 && x.data3 == y.data3 && memcmp(x.data4, y.data4, 8) == 0;
}

bool ble_find_characteristic_value_handle_by_uiid(const uuid_t* uuid, uint16_t last_handle,
                                                  uint16_t* handle) {
    vexa_check(uuid != nullptr && handle != nullptr);
    Expect expect = Expect::Service;
    bool matched = false;
    uint32_t h = 1;
    while (h <= last_handle) {
        rsi_ble_resp_local_att_value_t value{};
        if (rsi_ble_get_local_att_value(static_cast<uint16_t>(h), &value) != 0 || value.handle == 0) {
            ++h;
            continue;
        }
        const size_t length = std::min<size_t>(value.data_len, sizeof value.data);
        uuid_t found{};
        if (length == 2 || length == 16 || length == 32) {
            // A service declaration: its UUID is compared, then its characteristics follow.
            matched = uuid_from_air(value.data, length, &found) && ble_uuid_equal(&found, uuid);
            expect = Expect::Characteristic;
            ++h;
            continue;
        }
        if (expect == Expect::Characteristic && length > kDeclarationHead &&
            uuid_from_air(value.data + kDeclarationHead, length - kDeclarationHead, &found)) {
            const uint8_t properties = value.data[0];
            const uint16_t value_handle = static_cast<uint16_t>(value.data[1] | value.data[2] << 8);
            matched = ble_uuid_equal(&found, uuid);
            if (matched) {
                *handle = value_handle;
                return true;
            }
            // Past the value and, for a value that notifies or indicates, its configuration descriptor.
            h = std::max<uint32_t>(h, value_handle) + 1;
            if ((properties & kNotifyOrIndicate) != 0) ++h;
            continue;
        }
        ++h;
    }
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Exit");
    return matched;
}

}  // extern "C"
