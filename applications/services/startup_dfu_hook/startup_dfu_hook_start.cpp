// The hook's records: the input service, the host link, the status light and the input events.
#include "core/record.h"
#include "intercom.h"
#include "startup_dfu_hook.h"
#include "startup_dfu_hook_i.h"

extern "C" void startup_dfu_hook_on_system_start(void) {
    Input* input = static_cast<Input*>(vexa_record_open("input"));
    Intercom* intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    StatusLights* status_lights = static_cast<StatusLights*>(vexa_record_open("status_lights"));
    VexaPubSub* input_events = static_cast<VexaPubSub*>(vexa_record_open("input_events"));

    startup_dfu_hook_run(input, status_lights, input_events, intercom_get_state(intercom));

    vexa_record_close("input");
    vexa_record_close("intercom");
    vexa_record_close("status_lights");
    vexa_record_close("input_events");
}
