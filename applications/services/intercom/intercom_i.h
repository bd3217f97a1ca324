#pragma once

// Inside the intercom service: the object, its channels and the steps shared by the service thread,
// the receive thread and the watchdog.

#include "core/event_flag.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "intercom.h"
#include "vexa_hal_serial.h"

#define INTERCOM_RECORD "intercom"

enum {
    IntercomCustomEventStatusChanged = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
};

enum {
    IntercomRxThreadFlagFrameReceived = 1,
    // A terminal status was published: park at the next safe point.
    IntercomRxThreadFlagStop = 2,
};

enum {
    IntercomChannelFlagPeerReady = 1,
    // The link has failed for good: whoever waits for the peer stops waiting. Set once, never cleared.
    IntercomChannelFlagLinkDown = 2,
};

struct IntercomChannel {
    Intercom* intercom;
    VexaEventFlag* flags;  // PeerReady: set once, when the peer announces the channel; never cleared
    IntercomRxCallback rx_callback;
    void* callback_context;
    uint32_t busy_drops;  // frames its busy service could not take; the receive thread's own
};

struct Intercom {
    VexaEventLoop* event_loop;
    // Count 0 until the handshake succeeds; afterwards its one count means tx_frame is free. The taker
    // fills tx_frame and puts it on the wire itself, and the completion interrupt frees it again, so the
    // line waits for one wake-up between frames. Once the link has failed the count is passed from taker
    // to taker, so that nobody waits for a frame that will never be free.
    VexaSemaphore* tx_semaphore;
    VexaEventLoopTimer* tx_timer;  // one-shot, 1000 ms for the frame in flight
    VexaHalSerialHandle* serial;
    VexaState* state;
    IntercomChannel channels[IntercomChannelIdMax];
    IntercomFrame tx_frame;
    // Under the core critical section; the completion interrupt changes them too.
    bool tx_in_flight;       // tx_frame is on the wire
    bool tx_halted;          // a terminal status: no further frame is started
    uint32_t tx_started;     // frames put on the wire so far
    uint32_t tx_timed;       // the service thread's own: the last of them its timer was started for
    IntercomFrame rx_frame;  // written by DMA only while the receive thread waits
    VexaThread* rx_thread;
};

void intercom_set_status(Intercom* intercom, IntercomStatus status);
size_t intercom_tx_internal(Intercom* intercom, IntercomChannelId channel_id, const void* data,
                            size_t data_size, uint32_t timeout_ticks);
void intercom_start_rx_thread(Intercom* intercom);
// Hands rx_frame to its channel's receiver, or drops it with a Warn when its channel id is outside the
// table. An invalid frame sets ErrorFraming instead and gives false. On the receive thread.
bool intercom_rx_dispatch(Intercom* intercom);

void intercom_channel_init(IntercomChannel* channel, Intercom* intercom);
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context);
void intercom_channel_call_callback(const IntercomChannel* channel, const IntercomFrame* frame);
void intercom_channel_send_ready(IntercomChannel* channel);
// True once the peer has announced the channel; false when timeout passed first or the link failed.
bool intercom_channel_await_peer_ready(IntercomChannel* channel, VexaWait timeout);
// The link has failed for good: senders waiting for the peer on this channel stop waiting.
void intercom_channel_set_link_down(IntercomChannel* channel);

// The meta channel's receiver; context is the Intercom.
void intercom_meta_rx_callback(const void* data, size_t size, void* context);
