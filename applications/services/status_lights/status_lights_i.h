/* Inside the status light service: its object, shared by the service and its host-link glue. */
#ifndef STATUS_LIGHTS_I_H
#define STATUS_LIGHTS_I_H

#include <stdbool.h>
#include <stddef.h>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/message_queue.h"
#include "status_lights.h"
#include "status_lights_presets.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Intercom Intercom;

#define STATUS_LIGHTS_QUEUE_DEPTH 8u
/* Custom event of the service loop: the link has become Ok. */
#define StatusLightsEventSyncDone 1u

struct StatusLights {
    VexaEventLoop* event_loop;
    VexaMessageQueue* command_queue;
    VexaEventLoopTimer* timer;
    Intercom* intercom;
    StatusLightsGenericPreset* preset_instance;
    const StatusLightsPresetBase* preset_api;
    Color active_color;
    float brightness;
};

/* Builds the service in the calling thread (which owns its loop) and creates record "status_lights". */
StatusLights* status_lights_alloc(void);

/* Serves commands until the loop is stopped. */
void status_lights_run(StatusLights* instance);

typedef enum {
    StatusLightsReceiveQueued,
    StatusLightsReceiveDropped, /* outside the limits on host input; logged */
    StatusLightsReceiveBusy,    /* the queue had no room within the link's receive wait; not logged */
} StatusLightsReceive;

/* A command frame from the host: checked, copied and queued, waiting at most INTERCOM_RX_WAIT_MS for
 * room. On the link's receive thread. */
StatusLightsReceive status_lights_receive(StatusLights* instance, const void* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
