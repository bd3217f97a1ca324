// The system commands' dispatcher: a row per command, a handler per frame type.
#include "ble_command_engine.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/log.h"

struct BleCommandEngine {
    uint8_t commands_count;
    const BleCommandItem* commands;
    BleEngineCommandPreProcess pre_process;
    BleEngineCommandPostProcess post_process;
};

BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t commands_count,
                                           BleEngineCommandPreProcess pre_process,
                                           BleEngineCommandPostProcess post_process) {
    vexa_check(commands != nullptr);
    vexa_check(commands_count > 0);
    auto* engine = static_cast<BleCommandEngine*>(calloc(1, sizeof(BleCommandEngine)));
    engine->commands_count = commands_count;
    engine->commands = commands;
    engine->pre_process = pre_process;
    engine->post_process = post_process;
    return engine;
}

bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame, void* context) {
    vexa_check(engine != nullptr);
    vexa_check(frame != nullptr);
    vexa_check(context != nullptr);
    const BleCommandCode command = frame->header.command;
    const BleIntercomFrameType type = frame->header.frame_type;
    const BleCommandItem* item =
        command >= 1 && command < engine->commands_count ? &engine->commands[command] : nullptr;
    bool (*handler)(BleIntercomFrameGeneric*, void*) = nullptr;
    if (item != nullptr && type == BleIntercomFrameTypeRequest) handler = item->request;
    if (item != nullptr && type == BleIntercomFrameTypeResponse) handler = item->response;
    if (handler == nullptr) {
        vexa_log_print_format(VexaLogLevelWarn, "BLE", "Command %u of type %u not accepted",
                              unsigned{command}, unsigned{type});
        return false;
    }
    if (engine->pre_process != nullptr) engine->pre_process(frame, context);
    const bool result = handler(frame, context);
    if (engine->post_process != nullptr) engine->post_process(frame, context);
    return result;
}
