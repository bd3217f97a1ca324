// Advertising data: the template, the name rule and its hand-over to the stack.
#include "ble_advertise.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/check.h"
#include "core/log.h"
#include "rsi_ble_apis.h"

namespace {

constexpr const char* kTag = "BleAdvertise";
constexpr size_t kTemplateSize = sizeof(BleAdvertiseConfig);
constexpr size_t kShortenedKeep = 11;  // a long name keeps this much, then "..."

// Holds the context's lock for a scope; a lock that cannot be taken is the module's own fault.
class AdvertiseLock {
public:
    explicit AdvertiseLock(BleAdvertiseContext* ctx) : ctx_(ctx) {
        vexa_check(ctx != nullptr);
        vexa_check(vexa_mutex_acquire(ctx->lock, VexaWaitForever) == VexaStatusOk);
    }
    ~AdvertiseLock() { vexa_mutex_release(ctx_->lock); }
    AdvertiseLock(const AdvertiseLock&) = delete;
    AdvertiseLock& operator=(const AdvertiseLock&) = delete;

private:
    BleAdvertiseContext* ctx_;
};

BleAdvertiseConfig* advertise_config(BleAdvertiseContext* ctx) {
    return reinterpret_cast<BleAdvertiseConfig*>(ctx->advertise_config);
}

}  // namespace

extern "C" {

const BleAdvertiseConfig advertise_config_template = {
    .flags = {{2, 0x01}, 0x06},                        // LE General Discoverable, no BR/EDR
    .appearance = {{3, 0x19}, 0x0880},                 // Appearance
    .manufacturer = {{3, 0xFF}, VEXA_BLE_COMPANY_ID},  // the company identifier alone
    .service_class = {{3, 0x02}, 0x308A},              // incomplete list of 16-bit UUIDs
    .local_name = {{1, 0x09}},                         // complete local name; the length follows the name
};

BleAdvertiseContext* ble_advertise_alloc(void) {
    auto* ctx = static_cast<BleAdvertiseContext*>(calloc(1, sizeof(BleAdvertiseContext)));
    vexa_check(ctx != nullptr);
    ctx->lock = vexa_mutex_alloc(VexaMutexTypeNormal);
    memcpy(ctx->advertise_config, &advertise_config_template, kTemplateSize);
    ctx->actual_size = kTemplateSize;
    return ctx;
}

void ble_advertise_set_name(BleAdvertiseContext* ctx, const char* name) {
    vexa_check(name != nullptr);
    AdvertiseLock lock(ctx);
    char text[BLE_ADVERTISE_NAME_MAX + 1] = {};
    size_t n = strnlen(name, BLE_ADVERTISE_NAME_MAX + 1);
    if (n > BLE_ADVERTISE_NAME_MAX) {
        memcpy(text, name, kShortenedKeep);
        memcpy(text + kShortenedKeep, "...", 3);
        n = BLE_ADVERTISE_NAME_MAX;
    } else {
        memcpy(text, name, n);
    }
    vexa_log_print_format(VexaLogLevelInfo, kTag, "New device name: %s, size: %d", text, static_cast<int>(n));
    advertise_config(ctx)->local_name.header.length = static_cast<uint8_t>(n + 1);
    uint8_t* name_bytes = ctx->advertise_config + kTemplateSize;
    memset(name_bytes, 0, BLE_ADVERTISE_NAME_MAX);
    memcpy(name_bytes, text, n);
    ctx->actual_size = kTemplateSize + n;
}

void ble_advertise_refresh_data(BleAdvertiseContext* ctx) {
    AdvertiseLock lock(ctx);
    if (rsi_ble_set_advertise_data(ctx->advertise_config, static_cast<uint16_t>(ctx->actual_size)) != 0) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Failed to set advertise data");
    }
}

void ble_advertise_print_data(BleAdvertiseContext* ctx) {
    AdvertiseLock lock(ctx);
    const BleAdvertiseConfig* config = advertise_config(ctx);
    const size_t n = ctx->actual_size - kTemplateSize;
    char name[BLE_ADVERTISE_NAME_MAX + 1] = {};
    memcpy(name, ctx->advertise_config + kTemplateSize, std::min<size_t>(n, BLE_ADVERTISE_NAME_MAX));
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Flags: %d", config->flags.data);
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Appearance: %04X",
                          static_cast<unsigned>(config->appearance.data));
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Manufacturer: %04X",
                          static_cast<unsigned>(config->manufacturer.data));
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Local name: %s, size: %d", name, static_cast<int>(n));
}

}  // extern "C"
