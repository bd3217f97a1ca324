#include "core/pubsub.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/mutex.h"

// The subscription comes first, so the handle is the node's address.
struct VexaPubSubNode {
    VexaPubSubSubscription subscription;
    VexaPubSubNode* next;
};

struct VexaPubSub {
    VexaPubSubNode* items;  // newest first
    VexaMutex* mutex;
};

namespace {

void pubsub_lock(VexaPubSub* pubsub) {
    vexa_check(vexa_mutex_acquire(pubsub->mutex, VexaWaitForever) == VexaStatusOk);
}

void pubsub_unlock(VexaPubSub* pubsub) {
    vexa_check(vexa_mutex_release(pubsub->mutex) == VexaStatusOk);
}

}  // namespace

VexaPubSub* vexa_pubsub_alloc(void) {
    VexaPubSub* pubsub = static_cast<VexaPubSub*>(calloc(1, sizeof(VexaPubSub)));
    pubsub->mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
    return pubsub;
}

VexaPubSubSubscription* vexa_pubsub_subscribe(VexaPubSub* pubsub, VexaPubSubCallback callback,
                                              void* callback_context) {
    vexa_check(pubsub);
    vexa_check(callback);
    VexaPubSubNode* node = static_cast<VexaPubSubNode*>(calloc(1, sizeof(VexaPubSubNode)));
    node->subscription = {callback, callback_context};

    pubsub_lock(pubsub);
    node->next = pubsub->items;
    pubsub->items = node;
    pubsub_unlock(pubsub);
    return &node->subscription;
}

void vexa_pubsub_unsubscribe(VexaPubSub* pubsub, VexaPubSubSubscription* subscription) {
    vexa_check(pubsub);
    pubsub_lock(pubsub);
    VexaPubSubNode** link = &pubsub->items;
    while (*link && &(*link)->subscription != subscription) {
        link = &(*link)->next;
    }
    VexaPubSubNode* node = *link;
    vexa_check(node);
    *link = node->next;
    pubsub_unlock(pubsub);
    free(node);
}

void vexa_pubsub_publish(VexaPubSub* pubsub, void* message) {
    vexa_check(pubsub);
    pubsub_lock(pubsub);
    for (VexaPubSubNode* node = pubsub->items; node; node = node->next) {
        node->subscription.callback(message, node->subscription.callback_context);
    }
    pubsub_unlock(pubsub);
}
