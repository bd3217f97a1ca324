/* Inside the input service: its object, shared by the service and its host-link glue. */
#ifndef INPUT_I_H
#define INPUT_I_H

#include <stdint.h>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/message_queue.h"
#include "core/pubsub.h"
#include "core/state.h"
#include "input.h"
#include "vexa_hal_resources.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INPUT_QUEUE_DEPTH 32u
#define INPUT_DEBOUNCE_PERIOD_MS 2u
#define INPUT_DEBOUNCE_COUNT 10u
#define INPUT_PINS_MAX 8u

/* Custom events of the service loop: a pin interrupt happened; the host link has become Ok. */
#define InputEventFlagActivity 1u
#define InputEventFlagLinkOk 2u

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

typedef struct {
    const InputPin* pin;
    uint16_t debounce_count;
    bool level; /* the reported level: true while active */
} InputKeyState;

/* Hands a published event on to the host; runs in the service thread. */
typedef void (*InputForwardCallback)(Input* instance, const InputCommonEvent* event);
/* Sets up the host's side once the link is Ok (InputEventFlagLinkOk); runs in the service thread. */
typedef void (*InputLinkOkCallback)(Input* instance);

struct Input {
    VexaPubSub* event_pubsub;
    VexaEventLoop* event_loop;
    VexaMessageQueue* input_queue;
    VexaEventLoopTimer* debounce_timer;
    InputKeyState key_states[INPUT_PINS_MAX];
    VexaState* absolute_state;
    IntercomChannel* intercom_ch; /* NULL until the link is Ok */
    Intercom* intercom;
    InputForwardCallback forward;
    InputLinkOkCallback link_ok;
    int32_t pending_encoder_delta; /* movement that did not fit in the queue; critical section */
    uint32_t dropped_events;       /* button and switch events lost to a full queue */
};

/* Builds the service in the calling thread: objects, the first read of the pins (a held key becomes a
 * Press), the pin interrupts, then records "input" and "input_events". */
Input* input_alloc(void);

/* Makes a Press for every key that is held now, so that a newly attached host learns of it. */
void input_send_held_keys(Input* instance);

/* Publishes and hands on every event in the queue now, in the service thread. */
void input_serve_queued(Input* instance);

/* Subscribes the loop's events, starts the encoder and serves events for good. */
void input_run(Input* instance);

#ifdef __cplusplus
}
#endif

#endif
