#pragma once

// A synchronous notification hub: publish calls every subscriber, newest first, in the publisher's
// thread while the hub's lock is held. A callback must not call back into the same hub; to act in its
// own thread it posts to a queue or sets a custom event. Threads only.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaPubSub VexaPubSub;

// The message is valid only during the callback.
typedef void (*VexaPubSubCallback)(const void* message, void* context);

typedef struct {
    VexaPubSubCallback callback;
    void* callback_context;
} VexaPubSubSubscription;

VexaPubSub* vexa_pubsub_alloc(void);

// Returns the handle for unsubscribe.
VexaPubSubSubscription* vexa_pubsub_subscribe(VexaPubSub* pubsub, VexaPubSubCallback callback,
                                              void* callback_context);

// The subscription must belong to this hub.
void vexa_pubsub_unsubscribe(VexaPubSub* pubsub, VexaPubSubSubscription* subscription);

void vexa_pubsub_publish(VexaPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
