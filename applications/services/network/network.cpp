// The TCP/IP thread's start: tcpip_init's done-callback runs in the new thread, so the record is created
// only once lwIP can take work.
extern "C" {
#include "lwip/tcpip.h"
}

#include "core/check.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "network.h"

namespace {

void network_tcpip_started(void* context) {
    vexa_check(vexa_semaphore_release(static_cast<VexaSemaphore*>(context)) == VexaStatusOk);
}

}  // namespace

extern "C" {

void network_on_system_start(void) {
    VexaSemaphore* started = vexa_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_started, started);
    vexa_check(vexa_semaphore_acquire(started, VexaWaitForever) == VexaStatusOk);
    vexa_semaphore_free(started);
    vexa_record_create(RECORD_NETWORK, nullptr);
}

void network_init_current_thread(Network*) {}

}  // extern "C"
