#include "vexa_hal_info.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "core/string.h"
#include "rsi_bt_common_apis.h"
#include "sl_rps.h"
#include "sl_wifi.h"
#include "version.h"

#define TAG "VexaHalInfo"

namespace {

// The network processor often misses its first requests while it settles after boot.
constexpr int kNwpAttempts = 10;

struct VexaHalInfoNwp {
    VexaString* firmware_version;
    VexaString* mac_ble;
    VexaString* mac_wifi;
};

// The boot-record fields, as (byte, first bit, width).
struct MbrField {
    uint16_t byte;
    uint8_t bit;
    uint8_t width;
};
constexpr MbrField kTaSecureBootEnable{337, 6, 1};
constexpr MbrField kTaAntiRollBack{337, 7, 1};
constexpr MbrField kTaDigitalSignatureValidation{338, 0, 1};
constexpr MbrField kM4AntiRollBack{338, 1, 1};
constexpr MbrField kM4DigitalSignatureValidation{338, 2, 1};
constexpr MbrField kTaEncryptFirmware{343, 1, 2};
constexpr MbrField kM4SecureBootEnable{345, 4, 1};
constexpr MbrField kM4EncryptFirmware{345, 5, 1};
constexpr MbrField kDisableTaJtag{351, 4, 1};
constexpr MbrField kDisableM4Jtag{354, 2, 1};
constexpr MbrField kDisableM4AccessFrmTassSec{354, 4, 1};
constexpr MbrField kM4FwEncryptionMode{357, 4, 2};
constexpr MbrField kMbrVariant{404, 0, 8};

uint8_t mbr_field(const VexaHalInfo917Mbr* mbr, MbrField field) {
    return (uint8_t)((mbr->bytes[field.byte] >> field.bit) & ((1u << field.width) - 1u));
}

const char* flag(const VexaHalInfo917Mbr* mbr, MbrField field) {
    return mbr_field(mbr, field) ? "true" : "false";
}

const char* inverse(const VexaHalInfo917Mbr* mbr, MbrField field) {
    return mbr_field(mbr, field) ? "false" : "true";
}

void format_mac(VexaString* out, const uint8_t b[6]) {
    vexa_string_printf(out, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

void query_nwp(VexaHalInfoNwp* nwp) {
    vexa_check(nwp != nullptr);
    // Opened only once the Wi-Fi service has tried to start the network processor.
    vexa_record_open("wifi");
    bool answered = false;
    for (int attempt = 0; attempt < kNwpAttempts && !answered; attempt++) {
        sl_wifi_firmware_version_t fw = {};
        if (sl_wifi_get_firmware_version(&fw) != SL_STATUS_OK) continue;
        SlRpsNwpVersion version = {};
        version.major = fw.major;
        version.minor = fw.minor;
        version.patch = fw.patch_num;
        version.build = (uint8_t)(fw.build_num & 0xFF);
        version.security = fw.security_version;
        version.rom_id = fw.rom_id;
        version.chip_id = fw.chip_id;
        version.customer_id = fw.customer_id;
        sl_rps_format_nwp_version(nwp->firmware_version, &version);

        uint8_t ble[6] = {};
        if (rsi_bt_get_local_device_address(ble) != 0) continue;
        // The SDK hands the BLE address least significant byte first.
        const uint8_t ble_shown[6] = {ble[5], ble[4], ble[3], ble[2], ble[1], ble[0]};
        format_mac(nwp->mac_ble, ble_shown);

        sl_mac_address_t wifi = {};
        if (sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &wifi) != SL_STATUS_OK) continue;
        format_mac(nwp->mac_wifi, wifi.octet);
        answered = true;
    }
    if (!answered) vexa_log_print_format(VexaLogLevelError, TAG, "Failed to get NWP info");
    vexa_record_close("wifi");
}

}  // namespace

extern "C" const char* vexa_hal_info_get_encryption_mode(uint8_t mode) {
    switch (mode) {
        case 0:
            return "none";
        case 1:
            return "ctr";
        case 2:
            return "xts";
        default:
            return "unknown";
    }
}

extern "C" void vexa_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    *major = 0;
    *minor = 0;
}

extern "C" void vexa_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    PropertyValueContext ctx = {};
    ctx.key = vexa_string_alloc();
    ctx.value = vexa_string_alloc();
    ctx.out = out;
    ctx.sep = sep;
    ctx.context = context;

    VexaHalInfoNwp* nwp = (VexaHalInfoNwp*)malloc(sizeof(VexaHalInfoNwp));
    nwp->firmware_version = vexa_string_alloc_set_str("unknown");
    nwp->mac_ble = vexa_string_alloc_set_str("unknown");
    nwp->mac_wifi = vexa_string_alloc_set_str("unknown");
    query_nwp(nwp);

    VexaHalInfo917Mbr* mbr = (VexaHalInfo917Mbr*)malloc(sizeof(VexaHalInfo917Mbr));
    vexa_hal_info_read_mbr(mbr);

    const Version* v = version_get();
    const bool dotted = sep == '.';
    uint16_t api_major = 0;
    uint16_t api_minor = 0;
    vexa_hal_info_get_api_version(&api_major, &api_minor);

    if (dotted) {
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "commit", "hash", version_get_githash(v));
    } else {
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "commit", version_get_githash(v));
    }
    property_value_out(&ctx, NULL, 4, "sl", "firmware", "commit", "dirty",
                       version_get_dirty_flag(v) ? "true" : "false");
    if (dotted) {
        property_value_out(&ctx, NULL, 4, "sl", "firmware", "branch", "name", version_get_gitbranch(v));
    } else {
        property_value_out(&ctx, NULL, 3, "sl", "firmware", "branch", version_get_gitbranch(v));
    }
    property_value_out(&ctx, NULL, 3, "sl", "firmware", "version", version_get_version(v));
    property_value_out(&ctx, NULL, 3, "sl", "firmware", "builddate", version_get_builddate(v));
    property_value_out(&ctx, "%d", 3, "sl", "firmware", "target", (int)version_get_target(v));
    property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "major", (int)api_major);
    property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "minor", (int)api_minor);
    property_value_out(&ctx, NULL, 4, "sl", "firmware", "origin", "fork", version_get_firmware_origin(v));
    property_value_out(&ctx, NULL, 4, "sl", "firmware", "origin", "git", version_get_git_origin(v));
    property_value_out(&ctx, NULL, 3, "sl", "wifi", "mac", vexa_string_get_cstr(nwp->mac_wifi));
    property_value_out(&ctx, NULL, 3, "sl", "ble", "mac", vexa_string_get_cstr(nwp->mac_ble));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "firmware", vexa_string_get_cstr(nwp->firmware_version));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "antirollback", flag(mbr, kTaAntiRollBack));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "signature", flag(mbr, kTaDigitalSignatureValidation));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "encrypt",
                       vexa_hal_info_get_encryption_mode(mbr_field(mbr, kTaEncryptFirmware)));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "secureboot", flag(mbr, kTaSecureBootEnable));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "antirollback", flag(mbr, kM4AntiRollBack));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "signature", flag(mbr, kM4DigitalSignatureValidation));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "encrypt", flag(mbr, kM4EncryptFirmware));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "secureboot", flag(mbr, kM4SecureBootEnable));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "encryptionmode",
                       vexa_hal_info_get_encryption_mode(mbr_field(mbr, kM4FwEncryptionMode)));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "accessfromtass", inverse(mbr, kDisableM4AccessFrmTassSec));
    property_value_out(&ctx, NULL, 3, "sl", "m4", "debug", inverse(mbr, kDisableM4Jtag));
    property_value_out(&ctx, NULL, 3, "sl", "nwp", "debug", inverse(mbr, kDisableTaJtag));
    VexaString* variant = vexa_string_alloc();
    vexa_string_printf(variant, "%02x", mbr_field(mbr, kMbrVariant));
    ctx.last = true;
    property_value_out(&ctx, NULL, 3, "sl", "mbr", "variant", vexa_string_get_cstr(variant));

    vexa_string_free(variant);
    free(mbr);
    vexa_string_free(nwp->firmware_version);
    vexa_string_free(nwp->mac_ble);
    vexa_string_free(nwp->mac_wifi);
    free(nwp);
    vexa_string_free(ctx.key);
    vexa_string_free(ctx.value);
}
