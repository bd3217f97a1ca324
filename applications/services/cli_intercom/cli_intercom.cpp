#include "cli_intercom.h"

#include <string.h>

#include "cli_commands.h"
#include "cli_shell.h"
#include "core/api_lock.h"
#include "core/check.h"
#include "core/critical.h"
#include "core/event_loop.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/message_queue.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/state.h"
#include "core/stream_buffer.h"
#include "core/thread.h"
#include "intercom.h"
#include "pipe.h"

#define TAG "CliIntercom"

namespace {

constexpr size_t kQueueDepth = 4;
constexpr size_t kRxStreamSize = 4096;
constexpr size_t kPipeSize = 1024;
constexpr size_t kDrainChunk = 126;
constexpr uint32_t kTxDataTimeoutMs = 2000;
constexpr uint32_t kTxDisconnectTimeoutMs = 100;
constexpr uint32_t kTxPollMs = 100;
constexpr size_t kTxThreadStack = 1024;
// Marks of the host's Spawns and Disconnects not handled yet: more than the queue holds.
constexpr size_t kBoundarySlots = 8;
constexpr uint32_t kRxCountedWaitMs = 10;
// A host that floods the channel gets one warning per second, not one per frame.
constexpr uint32_t kRxWarnIntervalMs = 1000;

typedef enum : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
    CliIntercomInternalEventTypeIntercomDesync = 4,
} CliIntercomInternalEventType;

struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    VexaApiLock api_lock;
    struct {
        PipeSide* pipe;
        bool* spawn_status;
        bool close_pipe;
    } args;
    // Spawn and Disconnect from the host: a boundary in its input, rx_mark bytes into it.
    bool boundary;
    uint32_t rx_mark;
};

}  // namespace

struct CliIntercom {
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    CliRegistry* registry;
    VexaMessageQueue* msg_queue;
    VexaStreamBuffer* intercom_rx_stream;
    VexaEventLoop* event_loop;
    CliShell* cli_shell;
    PipeSide* own_pipe;
    bool close_pipe_on_detach;
    VexaThread* tx_thread;
    VexaSemaphore* tx_data_available;
    bool tx_shutdown;
    bool tx_link_lost;  // set with tx_shutdown when the link failed: nothing more can be sent
    VexaApiLock join_lock;
    // Counts sessions, so that the end of one pended when its shell went away cannot end the next.
    uint32_t session;
    uint32_t ended_session;
    // The host's input as counts since start, wrapping: bytes given to intercom_rx_stream (counted by
    // the receive thread before they go in, so the service never finds bytes it may not take with no
    // event left to wake it) and bytes taken out (by the service thread); and where each Spawn and
    // Disconnect fell in it, for those queued and not handled yet. Bytes after a boundary belong to what
    // it starts, so no session takes bytes past the next one. The receive thread's fields change inside
    // the critical section.
    uint32_t rx_written;
    uint32_t rx_taken;
    uint32_t boundary_marks[kBoundarySlots];
    uint32_t boundaries_posted;
    uint32_t boundaries_handled;
    // Receive-thread bookkeeping of what the host sent that could not be kept.
    uint32_t rx_dropped;
    uint32_t rx_last_warn_tick;
    bool rx_warned;
};

namespace {

bool tx_shutdown_requested(CliIntercom* cli) {
    return __atomic_load_n(&cli->tx_shutdown, __ATOMIC_ACQUIRE);
}

void post_event(CliIntercom* cli, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event = {};
    event.type = type;
    if (vexa_message_queue_put(cli->msg_queue, &event, 0) != VexaStatusOk)
        vexa_log_print_format(VexaLogLevelWarn, TAG, "Event queue full, event %u dropped", (unsigned)type);
}

// The host's Spawn or Disconnect, with its place in the host's input (receive thread).
void post_boundary(CliIntercom* cli, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event = {};
    event.type = type;
    event.boundary = true;
    bool posted;
    {
        VexaCriticalGuard guard;
        event.rx_mark = cli->rx_written;
        posted = vexa_message_queue_put(cli->msg_queue, &event, 0) == VexaStatusOk;
        if (posted) cli->boundary_marks[cli->boundaries_posted++ % kBoundarySlots] = event.rx_mark;
    }
    // Four boundaries wait already: the protocol has no answer to refuse one with.
    if (!posted) intercom_rx_drop_busy(cli->intercom, IntercomChannelIdCli);
}

// How far the session, or the wait for the next one, may read the host's input: up to the next Spawn or
// Disconnect not handled yet, else all that was received (service thread).
uint32_t rx_limit(CliIntercom* cli) {
    VexaCriticalGuard guard;
    if (cli->boundaries_posted != cli->boundaries_handled)
        return cli->boundary_marks[cli->boundaries_handled % kBoundarySlots];
    return cli->rx_written;
}

// Timeout 0 means without limit. Success only when every byte was handed to the link.
bool send_message(CliIntercom* cli, CliIntercomMessageType type, const uint8_t* payload, size_t length,
                  uint32_t timeout_ms) {
    uint8_t message[1 + CLI_INTERCOM_MAX_PAYLOAD];
    message[0] = cli_intercom_construct_status(type, length);
    if (length > 0) memcpy(&message[1], payload, length);
    const size_t size = 1 + length;
    return intercom_tx(cli->intercom_ch, message, size, timeout_ms == 0 ? VexaWaitForever : timeout_ms) ==
           size;
}

// Sends up to limit bytes of shell output as Data messages; false when one was not handed over in time.
bool tx_send_pending(CliIntercom* cli, size_t limit, bool stop_on_shutdown) {
    uint8_t chunk[CLI_INTERCOM_MAX_PAYLOAD];
    while (limit > 0 && !(stop_on_shutdown && tx_shutdown_requested(cli))) {
        size_t n = pipe_bytes_available(cli->own_pipe);
        if (n == 0) break;
        if (n > sizeof(chunk)) n = sizeof(chunk);
        if (n > limit) n = limit;
        n = pipe_receive(cli->own_pipe, chunk, n);
        if (n == 0) break;
        limit -= n;
        if (!send_message(cli, CliIntercomMessageTypeData, chunk, n, kTxDataTimeoutMs)) return false;
    }
    return true;
}

int32_t cli_intercom_tx_thread(void* context) {
    auto* cli = static_cast<CliIntercom*>(context);
    while (!tx_shutdown_requested(cli)) {
        vexa_semaphore_acquire(cli->tx_data_available, kTxPollMs);
        if (!tx_send_pending(cli, SIZE_MAX, true)) {
            if (!tx_shutdown_requested(cli)) {
                vexa_log_print_format(VexaLogLevelError, TAG, "TX failed, disconnecting");
                post_event(cli, CliIntercomInternalEventTypeProtocolDisconnect);
            }
            return 0;
        }
    }
    if (__atomic_load_n(&cli->tx_link_lost, __ATOMIC_ACQUIRE)) return 0;
    // What the shell wrote last (its goodbye, the end of a command's output) still goes out, bounded to
    // what is there now so a command that keeps writing cannot hold the session open.
    if (tx_send_pending(cli, pipe_bytes_available(cli->own_pipe), false))
        send_message(cli, CliIntercomMessageTypeDisconnect, nullptr, 0, kTxDisconnectTimeoutMs);
    return 0;
}

// Moves the host's keystrokes that wait in the stream into the session pipe, as far as it has room.
void drain_rx_into_pipe(CliIntercom* cli) {
    if (cli->own_pipe == nullptr) return;
    uint8_t chunk[kDrainChunk];
    while (true) {
        size_t n = vexa_stream_buffer_bytes_available(cli->intercom_rx_stream);
        const size_t space = pipe_spaces_available(cli->own_pipe);
        const size_t ours = rx_limit(cli) - cli->rx_taken;
        if (space < n) n = space;
        if (ours < n) n = ours;
        if (n > sizeof(chunk)) n = sizeof(chunk);
        if (n == 0) return;
        n = vexa_stream_buffer_receive(cli->intercom_rx_stream, chunk, n, 0);
        if (n == 0) return;
        cli->rx_taken += (uint32_t)n;
        pipe_send(cli->own_pipe, chunk, n);
    }
}

// Drops what the host sent before rx_mark: keystrokes for a session that ended. What came after it (a
// line typed after a new Spawn) stays for the next session. Emptied by reads: a reset is refused while
// the receive thread waits to write. Bytes counted but not yet in the stream are the receive thread's
// next step, so the read waits for them, briefly.
void discard_rx_before(CliIntercom* cli, uint32_t rx_mark) {
    uint8_t discard[64];
    while ((int32_t)(rx_mark - cli->rx_taken) > 0) {
        size_t n = rx_mark - cli->rx_taken;
        if (n > sizeof(discard)) n = sizeof(discard);
        n = vexa_stream_buffer_receive(cli->intercom_rx_stream, discard, n, kRxCountedWaitMs);
        if (n == 0) return;
        cli->rx_taken += (uint32_t)n;
    }
}

// link_lost: the link has failed, so the host is neither sent what is left nor told. The host's input
// before rx_mark belongs to the session that ends.
void cli_intercom_handle_disconnect(CliIntercom* cli, bool link_lost, uint32_t rx_mark) {
    if (cli->tx_thread != nullptr) {
        __atomic_store_n(&cli->tx_link_lost, link_lost, __ATOMIC_RELEASE);
        __atomic_store_n(&cli->tx_shutdown, true, __ATOMIC_RELEASE);
        vexa_semaphore_release(cli->tx_data_available);
        vexa_thread_join(cli->tx_thread);
        vexa_thread_free(cli->tx_thread);
        cli->tx_thread = nullptr;
    }
    if (cli->own_pipe != nullptr) {
        pipe_detach_from_event_loop(cli->own_pipe);
        pipe_free(cli->own_pipe);
        cli->own_pipe = nullptr;
    }
    discard_rx_before(cli, rx_mark);
    if (cli->join_lock != nullptr) {
        vexa_api_lock_unlock(cli->join_lock);
        cli->join_lock = nullptr;
    }
    if (cli->cli_shell != nullptr) {
        cli_shell_join(cli->cli_shell);
        cli_shell_free(cli->cli_shell);
        cli->cli_shell = nullptr;
    }
}

void pipe_data_arrived(PipeSide* side, void* context) {
    (void)side;
    vexa_semaphore_release(static_cast<CliIntercom*>(context)->tx_data_available);
}

void pipe_space_freed(PipeSide* side, void* context) {
    (void)side;
    drain_rx_into_pipe(static_cast<CliIntercom*>(context));
}

void pending_disconnect(void* context) {
    auto* cli = static_cast<CliIntercom*>(context);
    // The host learns of the end only from the Disconnect sent below: all it typed before is the old
    // session's.
    if (cli->ended_session == cli->session) cli_intercom_handle_disconnect(cli, false, rx_limit(cli));
}

// The shell ended: the session is torn down in the loop's next pass, outside the pipe's own callback.
void pipe_broken(PipeSide* side, void* context) {
    auto* cli = static_cast<CliIntercom*>(context);
    if (side != cli->own_pipe) return;
    pipe_set_broken_callback(side, nullptr, VexaEventLoopEventFlagEdge);
    cli->ended_session = cli->session;
    vexa_event_loop_pend_callback(cli->event_loop, pending_disconnect, cli);
}

void handle_spawn(CliIntercom* cli) {
    vexa_log_print_format(VexaLogLevelDebug, TAG, "ProtocolSpawn");
    if (cli->own_pipe != nullptr || cli->cli_shell != nullptr) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "Spawn during a session ignored");
        return;
    }
    PipeSideBundle pipe = pipe_alloc(kPipeSize, 1);
    cli->session++;
    cli->own_pipe = pipe.alices_side;
    pipe_attach_to_event_loop(cli->own_pipe, cli->event_loop);
    pipe_set_callback_context(cli->own_pipe, cli);
    pipe_set_data_arrived_callback(cli->own_pipe, pipe_data_arrived, VexaEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(cli->own_pipe, pipe_space_freed, VexaEventLoopEventFlagEdge);
    pipe_set_broken_callback(cli->own_pipe, pipe_broken, VexaEventLoopEventFlagEdge);

    __atomic_store_n(&cli->tx_shutdown, false, __ATOMIC_RELEASE);
    cli->tx_thread = vexa_thread_alloc_ex("CliIntercomTx", kTxThreadStack, cli_intercom_tx_thread, cli);
    vexa_thread_start(cli->tx_thread);

    drain_rx_into_pipe(cli);
    vexa_semaphore_release(cli->tx_data_available);

    cli->cli_shell = cli_shell_alloc(cli_main_motd, nullptr, pipe.bobs_side, cli->registry, nullptr);
    cli_shell_free_pipe_on_exit(cli->cli_shell);
    cli_shell_set_prompt(cli->cli_shell, "917");
    cli_shell_start(cli->cli_shell);
}

void queue_event(VexaEventLoopObject object, void* context) {
    auto* cli = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    vexa_check(vexa_message_queue_get(static_cast<VexaMessageQueue*>(object), &event, 0) == VexaStatusOk);
    // From here the host's input up to the next boundary is for what this event leads to.
    if (event.boundary) cli->boundaries_handled++;
    switch (event.type) {
        case CliIntercomInternalEventTypeProtocolSpawn:
            handle_spawn(cli);
            break;
        case CliIntercomInternalEventTypeProtocolDisconnect:
            vexa_log_print_format(VexaLogLevelDebug, TAG, "ProtocolDisconnect");
            // The host's own Disconnect ends its input to the session where it came; the transmit thread's
            // ends it now.
            cli_intercom_handle_disconnect(cli, false, event.boundary ? event.rx_mark : rx_limit(cli));
            break;
        case CliIntercomInternalEventTypeIntercomDesync:
            cli_intercom_handle_disconnect(cli, true, rx_limit(cli));
            break;
        default:
            break;
    }
}

void rx_stream_event(VexaEventLoopObject object, void* context) {
    (void)object;
    drain_rx_into_pipe(static_cast<CliIntercom*>(context));
}

void rx_warn_dropped(CliIntercom* cli, size_t dropped) {
    cli->rx_dropped += (uint32_t)dropped;
    const uint32_t now = vexa_get_tick();
    if (cli->rx_warned && now - cli->rx_last_warn_tick < vexa_ms_to_ticks(kRxWarnIntervalMs)) return;
    vexa_log_print_format(VexaLogLevelWarn, TAG, "Receive buffer full, %lu bytes dropped",
                          (unsigned long)cli->rx_dropped);
    cli->rx_dropped = 0;
    cli->rx_last_warn_tick = now;
    cli->rx_warned = true;
}

// Runs on the link's receive thread, which must never wait here: what does not fit is dropped.
void rx_callback(const void* data, size_t size, void* context) {
    auto* cli = static_cast<CliIntercom*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size == 0) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "Empty message dropped");
        return;
    }
    CliIntercomMessageType type;
    size_t length;
    cli_intercom_parse_status(bytes[0], &type, &length);
    if (size != length + 1 || type >= CliIntercomMessageTypeMAX ||
        (type != CliIntercomMessageTypeData && length != 0)) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "Malformed message dropped: status 0x%02x, size %lu",
                              (unsigned)bytes[0], (unsigned long)size);
        return;
    }
    switch (type) {
        case CliIntercomMessageTypeSpawn:
            post_boundary(cli, CliIntercomInternalEventTypeProtocolSpawn);
            break;
        case CliIntercomMessageTypeDisconnect:
            post_boundary(cli, CliIntercomInternalEventTypeProtocolDisconnect);
            break;
        default: {
            // The only writer: the room can only grow before the send, so all that is counted goes in.
            size_t fits = vexa_stream_buffer_spaces_available(cli->intercom_rx_stream);
            if (fits > length) fits = length;
            {
                VexaCriticalGuard guard;
                cli->rx_written += (uint32_t)fits;
            }
            if (fits > 0) {
                const size_t sent = vexa_stream_buffer_send(cli->intercom_rx_stream, &bytes[1], fits, 0);
                vexa_assert(sent == fits);
            }
            if (fits < length) rx_warn_dropped(cli, length - fits);
            break;
        }
    }
}

void link_status_changed(const void* value, void* context) {
    const IntercomStatus status = *static_cast<const IntercomStatus*>(value);
    if (intercom_status_is_terminal(status)) {
        vexa_log_print_format(VexaLogLevelWarn, TAG, "Intercom lost sync, signaling death");
        post_event(static_cast<CliIntercom*>(context), CliIntercomInternalEventTypeIntercomDesync);
    }
}

CliIntercom* cli_intercom_alloc() {
    auto* cli = new CliIntercom();
    cli->registry = static_cast<CliRegistry*>(vexa_record_open("cli"));
    cli->intercom = static_cast<Intercom*>(vexa_record_open("intercom"));

    cli->event_loop = vexa_event_loop_alloc();
    cli->msg_queue = vexa_message_queue_alloc(kQueueDepth, sizeof(CliIntercomInternalEvent));
    vexa_event_loop_subscribe_message_queue(cli->event_loop, cli->msg_queue, VexaEventLoopEventIn,
                                            queue_event, cli);
    cli->intercom_rx_stream = vexa_stream_buffer_alloc(kRxStreamSize, 1);
    cli->tx_data_available = vexa_semaphore_alloc(1, 0);
    vexa_event_loop_subscribe_stream_buffer(
        cli->event_loop, cli->intercom_rx_stream,
        (VexaEventLoopEvent)(VexaEventLoopEventIn | VexaEventLoopEventFlagEdge), rx_stream_event, cli);
    // The queue and the stream exist before the channel opens: the receive callback uses them.
    cli->intercom_ch = intercom_channel_open(cli->intercom, IntercomChannelIdCli, rx_callback, cli);
    vexa_state_subscribe(intercom_get_state(cli->intercom), link_status_changed, cli);
    vexa_record_create("cli_intercom", cli);
    return cli;
}

}  // namespace

int32_t cli_intercom_srv(void* context) {
    (void)context;
    CliIntercom* cli = cli_intercom_alloc();
    vexa_event_loop_run(cli->event_loop);
    vexa_crash("CliIntercom loop ended");
}
