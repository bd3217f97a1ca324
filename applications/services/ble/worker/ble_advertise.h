/* The BLE advertising data: a fixed 17-byte template (flags, appearance, company identifier, one
 * 16-bit service UUID, the local name's header) followed by the device name, at most 14 characters so
 * that the whole fits a legacy advertisement. Every call takes the context's lock without a time limit
 * (thread context); a NULL context or name crashes (vexa_check). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The company identifier of the manufacturer-specific data (little-endian on the air); 0xFFFF is the
 * identifier reserved for tests until the product's own is configured. */
#ifndef VEXA_BLE_COMPANY_ID
#define VEXA_BLE_COMPANY_ID 0xFFFF
#endif

#define BLE_ADVERTISE_DATA_MAX 31
#define BLE_ADVERTISE_NAME_MAX 14

typedef struct __attribute__((packed)) {
    uint8_t length; /* the bytes that follow: type and data */
    uint8_t type;
} BleAdvertiseHeader;

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header;
    uint8_t data;
} BleAdvertiseByteData;

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header;
    uint16_t data;
} BleAdvertiseWordData;

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header;
    uint16_t uuid;
} BleAdvertiseServiceClassUUID;

typedef struct __attribute__((packed)) {
    BleAdvertiseHeader header; /* the name's bytes follow the template */
} BleAdvertiseLocalName;

typedef struct __attribute__((packed)) {
    BleAdvertiseByteData flags;
    BleAdvertiseWordData appearance;
    BleAdvertiseWordData manufacturer;
    BleAdvertiseServiceClassUUID service_class;
    BleAdvertiseLocalName local_name;
} BleAdvertiseConfig;

typedef struct {
    VexaMutex* lock;
    size_t actual_size; /* bytes of advertise_config in use: the template and the name */
    uint8_t advertise_config[BLE_ADVERTISE_DATA_MAX];
} BleAdvertiseContext;

extern const BleAdvertiseConfig advertise_config_template;

/* A new context holding the template and no name (actual_size 17); never freed. */
BleAdvertiseContext* ble_advertise_alloc(void);
/* Sets the advertised name: a text longer than 14 characters becomes its first 11 and "...". */
void ble_advertise_set_name(BleAdvertiseContext* ctx, const char* name);
/* Hands the data to the stack (rsi_ble_set_advertise_data); a failure is logged. */
void ble_advertise_refresh_data(BleAdvertiseContext* ctx);
/* Logs the flags, appearance, company identifier and name. */
void ble_advertise_print_data(BleAdvertiseContext* ctx);

#ifdef __cplusplus
}

static_assert(sizeof(BleAdvertiseConfig) == 17);
#endif
