// The bond record's persistence and the controller's address resolution. Nothing of the record reaches
// the log: only sizes and statuses do.
#include "ble_security.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "nvm.h"
#include "rsi_ble_apis.h"

namespace {

constexpr const char* kTag = "BleSecurity";
constexpr const char* kRecordNvm = "nvm";
constexpr uint16_t kRpaTimeoutS = 900;
constexpr uint8_t kNetworkPrivacy = 0;

// The NVM service for one access: opened (waiting until it exists) and closed again at the scope's end.
class NvmAccess {
public:
    NvmAccess() : nvm_(static_cast<Nvm*>(vexa_record_open(kRecordNvm))) {}
    ~NvmAccess() { vexa_record_close(kRecordNvm); }
    NvmAccess(const NvmAccess&) = delete;
    NvmAccess& operator=(const NvmAccess&) = delete;
    Nvm* get() const { return nvm_; }

private:
    Nvm* nvm_;
};

void warn_status(const char* format, int32_t status) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, format,
                          static_cast<unsigned long>(static_cast<uint32_t>(status)));
}

void warn_step(int step, int32_t status) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "line %d -> status: 0x%lx", step,
                          static_cast<unsigned long>(static_cast<uint32_t>(status)));
}

void load(BleSecurityData* record) {
    NvmAccess nvm;
    size_t size = 0;
    if (!nvm_exists(nvm.get(), BLE_SECURITY_NVM_KEY, &size)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Security data missing");
        return;
    }
    if (size != sizeof(BleSecurityData)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Wrong entity size %d != %d", static_cast<int>(size),
                              static_cast<int>(sizeof(BleSecurityData)));
        return;
    }
    if (!nvm_read(nvm.get(), BLE_SECURITY_NVM_KEY, record, sizeof(BleSecurityData))) {
        memset(record, 0, sizeof(BleSecurityData));
        vexa_log_print_format(VexaLogLevelWarn, kTag, "Failed to read security data");
    }
}

}  // namespace

extern "C" {

BleSecurityData* ble_security_alloc(void) {
    auto* record = static_cast<BleSecurityData*>(calloc(1, sizeof(BleSecurityData)));
    vexa_check(record != nullptr);
    return record;
}

bool ble_security_init(BleSecurityData* record) {
    vexa_check(record != nullptr);
    load(record);
    if (!ble_security_rpa_present(record)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "IRK not present");
        return false;
    }
    if (int32_t status = rsi_ble_set_local_irk_value(record->irk.local_irk); status != 0) {
        warn_status("Failed to set IRK: %08lX", status);
        return false;
    }
    if (!ble_security_rpa_enable(record)) {
        vexa_log_print_format(VexaLogLevelWarn, kTag, "RPA init failed");
        return false;
    }
    vexa_log_print_format(VexaLogLevelInfo, kTag, "RPA init done");
    return true;
}

rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(BleSecurityData* record) {
    vexa_check(record != nullptr);
    return &record->ltk;
}

void ble_security_set_pairing_data(BleSecurityData* record, const rsi_bt_event_encryption_enabled_t* data) {
    vexa_check(record != nullptr && data != nullptr);
    memcpy(&record->ltk, data, sizeof record->ltk);
}

rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(BleSecurityData* record) {
    vexa_check(record != nullptr);
    return &record->irk;
}

void ble_security_set_rpa_data(BleSecurityData* record, const rsi_bt_event_le_security_keys_t* data) {
    vexa_check(record != nullptr && data != nullptr);
    memcpy(&record->irk, data, sizeof record->irk);
}

bool ble_security_save_data(BleSecurityData* record) {
    vexa_check(record != nullptr);
    NvmAccess nvm;
    return nvm_write(nvm.get(), BLE_SECURITY_NVM_KEY, record, sizeof(BleSecurityData));
}

bool ble_security_delete_data(BleSecurityData* record) {
    vexa_check(record != nullptr);
    bool deleted;
    {
        NvmAccess nvm;
        deleted = nvm_delete(nvm.get(), BLE_SECURITY_NVM_KEY);
    }
    memset(record, 0, sizeof(BleSecurityData));
    return deleted;
}

bool ble_security_rpa_enable(BleSecurityData* record) {
    vexa_check(record != nullptr);
    uint8_t list_size = 0;
    if (int32_t status = rsi_ble_get_resolving_list_size(&list_size); status != 0) {
        warn_status("Failed to get resolving list size: 0x%08lx", status);
        return false;
    }
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Resolving list size: %d", list_size);
    const rsi_bt_event_le_security_keys_t& keys = record->irk;
    if (int32_t status = rsi_ble_resolvlist(RSI_BLE_ADD_TO_RESOLVE_LIST, keys.Identity_addr_type,
                                            keys.Identity_addr, keys.remote_irk, keys.local_irk);
        status != 0) {
        warn_status("rsi_ble_resolvlist status: 0x%08lx", status);
        return false;
    }
    if (int32_t status = rsi_ble_set_addr_resolution_enable(1, kRpaTimeoutS); status != 0) {
        warn_step(3, status);
        return false;
    }
    if (int32_t status =
            rsi_ble_set_privacy_mode(keys.Identity_addr_type, keys.Identity_addr, kNetworkPrivacy);
        status != 0) {
        warn_step(4, status);
        return false;
    }
    return true;
}

bool ble_security_rpa_disable(void) {
    if (int32_t status = rsi_ble_set_addr_resolution_enable(0, kRpaTimeoutS); status != 0) {
        warn_step(1, status);
        return false;
    }
    const uint8_t zeros[16] = {};
    if (int32_t status = rsi_ble_resolvlist(RSI_BLE_CLEAR_RESOLVE_LIST, 0, zeros, zeros, zeros);
        status != 0) {
        warn_status("Unable to clear resolvlist %08lX", status);
        return false;
    }
    vexa_log_print_format(VexaLogLevelInfo, kTag, "RPA disabled");
    return true;
}

bool ble_security_rpa_present(const BleSecurityData* record) {
    vexa_check(record != nullptr);
    for (uint8_t byte : record->irk.local_irk) {
        if (byte != 0) return true;
    }
    return false;
}

}  // extern "C"
