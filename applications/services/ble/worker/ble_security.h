/* The BLE bond: one record of the peer's and the device's keys, kept in the NVM service under key
 * 0x10001 exactly as laid out here, and the controller's address resolution for that peer. The record's
 * keys are never logged. Thread context; every NVM access opens record "nvm" (waiting until the NVM
 * service exists). A NULL record crashes (vexa_check). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "rsi_ble.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_SECURITY_NVM_KEY 0x10001u

typedef struct {
    rsi_bt_event_le_security_keys_t irk;   /* key distribution; local_irk all zero: no bond */
    rsi_bt_event_encryption_enabled_t ltk; /* the key in force, given back when the peer reconnects */
} BleSecurityData;

/* A zero-filled record; never freed. */
BleSecurityData* ble_security_alloc(void);
/* Loads the record from NVM (a missing or wrong-sized object leaves it zero) and, when it holds a
 * bond, gives the local IRK to the stack and enables resolution for the peer. Returns whether the bond
 * is usable. */
bool ble_security_init(BleSecurityData* record);

rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(BleSecurityData* record);
void ble_security_set_pairing_data(BleSecurityData* record, const rsi_bt_event_encryption_enabled_t* data);
rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(BleSecurityData* record);
void ble_security_set_rpa_data(BleSecurityData* record, const rsi_bt_event_le_security_keys_t* data);

/* Writes the 116 bytes under the key. */
bool ble_security_save_data(BleSecurityData* record);
/* Deletes the key and zeroes the record, also when the delete fails; returns the delete's result. */
bool ble_security_delete_data(BleSecurityData* record);

/* Adds the bonded peer to the resolving list, enables resolution (900 s) and sets network privacy for
 * it; false at the first step that fails. */
bool ble_security_rpa_enable(BleSecurityData* record);
/* Disables resolution and clears the resolving list; false at the first step that fails. */
bool ble_security_rpa_disable(void);
/* The record holds a bond: its local IRK is not all zero. */
bool ble_security_rpa_present(const BleSecurityData* record);

#ifdef __cplusplus
}

static_assert(sizeof(BleSecurityData) == 116);
static_assert(offsetof(BleSecurityData, irk) == 0 && offsetof(BleSecurityData, ltk) == 80);
static_assert(offsetof(BleSecurityData, irk.local_irk) == 6 &&
              offsetof(BleSecurityData, irk.remote_irk) == 22 &&
              offsetof(BleSecurityData, irk.remote_ediv) == 38 &&
              offsetof(BleSecurityData, irk.remote_rand) == 40 &&
              offsetof(BleSecurityData, irk.remote_ltk) == 56 &&
              offsetof(BleSecurityData, irk.Identity_addr_type) == 72 &&
              offsetof(BleSecurityData, irk.Identity_addr) == 73 &&
              offsetof(BleSecurityData, irk.dev_addr_type) == 79);
static_assert(offsetof(BleSecurityData, ltk.enabled) == 86 &&
              offsetof(BleSecurityData, ltk.sc_enable) == 87 &&
              offsetof(BleSecurityData, ltk.localediv) == 88 &&
              offsetof(BleSecurityData, ltk.localrand) == 90 &&
              offsetof(BleSecurityData, ltk.localltk) == 98 &&
              offsetof(BleSecurityData, ltk.dev_addr_type) == 114);
#endif
