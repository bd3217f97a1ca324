#pragma once

// A small table-driven dispatcher of system frames: one row per command, a handler per frame type.

#include <stdbool.h>
#include <stdint.h>

#include "ble_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef bool (*BleRequestCommandHandler)(BleIntercomFrameGeneric* frame, void* context);
typedef bool (*BleResponseCommandHandler)(BleIntercomFrameGeneric* frame, void* context);
typedef void (*BleEngineCommandPreProcess)(BleIntercomFrameGeneric* frame, void* context);
typedef void (*BleEngineCommandPostProcess)(BleIntercomFrameGeneric* frame, void* context);

typedef struct {
    BleRequestCommandHandler request;    // NULL: the command has no request
    BleResponseCommandHandler response;  // NULL: the command has no response
} BleCommandItem;

typedef struct BleCommandEngine BleCommandEngine;

// An engine over commands_count rows, indexed by command. A NULL table or a count of 0 crashes.
BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t commands_count,
                                           BleEngineCommandPreProcess pre_process,
                                           BleEngineCommandPostProcess post_process);

// Runs the handler for the frame's command and type; false (with a Warn) for a command outside the
// table or a type without a handler. NULL arguments crash.
bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame, void* context);

#ifdef __cplusplus
}
#endif
