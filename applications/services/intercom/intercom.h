#pragma once

// The host link service "IntercomSrv": the start handshake, twelve channels over one frame format, one
// frame in flight at a time, a receive thread that hands each frame to its channel's callback, and the
// link status. Its object is record "intercom".

#include <stddef.h>
#include <stdint.h>

#include "core/state.h"
#include "intercom_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// How long one frame may take on the wire before the link fails for good. A sender that must not wait
// without limit (for a peer that never announces its channel, or a stalled wire) uses it as its timeout.
#define INTERCOM_TX_TIMEOUT_MS 1000u

// The longest a receive callback waits for its service (a lock, room in a queue): a small share of the
// watchdog's 900 ms, so that a run of frames for a busy service still leaves the link well inside it.
// A frame the service cannot take in that time is answered busy, where its channel's messages have such
// an answer, or dropped through intercom_rx_drop_busy.
#define INTERCOM_RX_WAIT_MS 20u

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

// Runs on the receive thread "IntercomRxSrv" with the watchdog armed: it must return well within 900 ms.
// data is valid only during the call.
typedef void (*IntercomRxCallback)(const void* data, size_t size, void* context);

// The service entry; never returns.
int32_t intercom_srv(void* arg);

// Stores the receiver of channel 0 to 10 and announces the channel to the peer. Blocks without a limit
// until the announcement is on its way, that is at least until the handshake has succeeded, or until the
// link has failed for good: the channel is then returned unannounced. Opening a channel again replaces
// its receiver and announces it again. Threads only.
IntercomChannel* intercom_channel_open(Intercom* instance, IntercomChannelId channel_id,
                                       IntercomRxCallback callback, void* context);

// Sends data_size bytes in frames of up to 1019 once the peer has announced the channel, all within
// timeout ms (VexaWaitForever: no limit). Returns the bytes handed to the link: data_size, a multiple of
// 1019 when time ran out between frames, or 0 (the peer never announced the channel, or the link has
// failed). A link that fails ends the wait at once, whatever the timeout. Threads only; blocks.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout);

// Counts a frame on channel_id that its busy service could not take and logs one Warn that names the
// channel and the count so far. Returns that count. On the receive thread (its only writer); never
// blocks on the link.
uint32_t intercom_rx_drop_busy(Intercom* instance, IntercomChannelId channel_id);

// The link status (one IntercomStatus byte). Subscribers are called at once and on every change, in
// the changing thread while the status is held: they only store it, raise an event or post a message.
VexaState* intercom_get_state(const Intercom* instance);

// The link status now. Threads only.
IntercomStatus intercom_get_status(const Intercom* instance);

#ifdef __cplusplus
}
#endif
