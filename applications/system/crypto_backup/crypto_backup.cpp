// The key-store backup server: the link's receive thread copies a request and starts a worker for it;
// all flash work and every answer run on the worker. The worker holds the key-store lock for each flash
// step (so a wipe or a restore never interleaves with a record write) but never while it waits for the
// link: a host that does not take an answer must not stop the other key-store users.
#include "crypto_backup.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "intercom.h"
#include "sl_si91x_driver.h"
#include "vexa_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "CryptoBackupServer";
constexpr uint32_t kAreaSize = 0x5000;
constexpr uint32_t kPacketPauseMs = 10;
constexpr size_t kWorkerStackSize = 2048;
struct CryptoBackupServer {
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    VexaSemaphore* access_semaphore;  // held from a worker's start until its thread has been freed
    // Under the critical section: a command is under way, from the request's arrival until its worker
    // has sent everything it owes; requests meanwhile are refused and counted in refused, and the worker
    // answers each with Nack after its own command's answers, however long that command takes.
    bool busy;
    uint32_t refused;
    // Under the critical section: the worker has turned the server idle and sends its last answer, then
    // answers with Nack the requests that could not wait that long for it.
    bool finishing;
    size_t buffer_size;
    uint8_t* buffer;  // the request being served, or null
};

CryptoBackupServer server;

// One answer, within the link's frame timeout: a host that has gone, a link that failed or a channel the
// host never announced ends the command with an Error line, never holds the worker for ever.
bool crypto_backup_send(CryptoBackupEvent* answer) {
    const size_t sent = intercom_tx(server.intercom_ch, answer, sizeof(*answer), INTERCOM_TX_TIMEOUT_MS);
    if (sent == sizeof(*answer)) return true;
    vexa_log_print_format(VexaLogLevelError, kTag, "Failed to send data: %u of %u bytes",
                          static_cast<unsigned>(sent), static_cast<unsigned>(sizeof(*answer)));
    return false;
}

// Every answer but the data packets: no address, no data.
void crypto_backup_set(CryptoBackupEvent* answer, CryptoBackupCmd cmd) {
    memset(answer, 0, sizeof(*answer));
    answer->cmd = cmd;
}

bool crypto_backup_answer(CryptoBackupEvent* answer, CryptoBackupCmd cmd) {
    crypto_backup_set(answer, cmd);
    return crypto_backup_send(answer);
}

void crypto_backup_log_status(const char* format, sl_status_t status) {
    vexa_log_print_format(VexaLogLevelError, kTag, format, static_cast<unsigned long>(status));
}

// The 40 packets of the area in flash order, after the Ask. A read that fails ends the stream with a
// Nack, so the host knows it is short; a packet the link does not take ends it at once. Each packet is
// copied out under the lock, which is free again while the link takes it. The last packet is left in
// answer for the worker.
bool crypto_backup_read(CryptoBackupEvent* answer) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Get command received");
    if (!crypto_backup_answer(answer, CryptoBackupCmdAsk)) return false;
    vexa_delay_ms(kPacketPauseMs);
    uint32_t packets = 0;
    for (uint32_t offset = 0; offset < kAreaSize; offset += CRYPTO_BACKUP_DATA_SIZE) {
        sl_status_t status;
        {
            VexaHalCryptoStorageLock lock;
            status = sl_si91x_command_to_read_common_flash(offset, CRYPTO_BACKUP_DATA_SIZE, answer->data);
        }
        if (status != SL_STATUS_OK) {
            crypto_backup_log_status("Failed to read from NWP flash: 0x%08lx", status);
            crypto_backup_set(answer, CryptoBackupCmdNack);
            return true;
        }
        answer->cmd = CryptoBackupCmdRead;
        answer->address = 0;
        answer->data_size = CRYPTO_BACKUP_DATA_SIZE;
        const bool last = offset + CRYPTO_BACKUP_DATA_SIZE >= kAreaSize;
        if (!last && !crypto_backup_send(answer)) return false;
        ++packets;
        vexa_log_print_format(VexaLogLevelTrace, kTag, "Transmitted %d packets, %ld  bytes",
                              static_cast<int>(packets), static_cast<long>(offset + CRYPTO_BACKUP_DATA_SIZE));
        if (last) break;
        vexa_delay_ms(kPacketPauseMs);
    }
    return true;
}

// Programs without erasing, then reads the range back: NOR flash takes a program over bytes that were
// not erased without an error, and keeps the AND of old and new. Under the key-store lock.
bool crypto_backup_program(uint32_t address, const uint8_t* data, uint32_t size, uint8_t* scratch) {
    VexaHalCryptoStorageLock lock;
    sl_status_t status = sl_si91x_command_to_write_common_flash(address, data, size, 0);
    if (status != SL_STATUS_OK) {
        crypto_backup_log_status("Failed to write to NWP flash: 0x%08lx", status);
        return false;
    }
    status = sl_si91x_command_to_read_common_flash(address, size, scratch);
    if (status != SL_STATUS_OK) {
        crypto_backup_log_status("Failed to read from NWP flash: 0x%08lx", status);
        return false;
    }
    if (memcmp(scratch, data, size) != 0) {
        vexa_log_print_format(VexaLogLevelError, kTag, "NWP flash at 0x%08lx does not hold the data written",
                              static_cast<unsigned long>(address));
        return false;
    }
    return true;
}

void crypto_backup_write(CryptoBackupEvent* answer, const CryptoBackupEvent* request, size_t request_size) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Set command received");
    const uint32_t address = request->address;
    const uint32_t size = request->data_size;
    // Nothing past the bytes that arrived is read, and nothing outside the area is programmed.
    const bool in_limits = size != 0 && size <= CRYPTO_BACKUP_DATA_SIZE &&
                           size <= request_size - CRYPTO_BACKUP_HEAD_SIZE && address <= kAreaSize &&
                           size <= kAreaSize - address;
    if (!in_limits) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Refused write of %lu bytes at 0x%08lx",
                              static_cast<unsigned long>(size), static_cast<unsigned long>(address));
    }
    const bool written = in_limits && crypto_backup_program(address, request->data, size, answer->data);
    crypto_backup_set(answer, written ? CryptoBackupCmdAsk : CryptoBackupCmdNack);
}

void crypto_backup_wipe(CryptoBackupEvent* answer) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "User Data Wipe command received");
    sl_status_t status;
    {
        VexaHalCryptoStorageLock lock;
        status = sl_si91x_command_to_write_common_flash(0, nullptr, kAreaSize, 1);
    }
    if (status != SL_STATUS_OK) {
        crypto_backup_log_status("Failed to wipe NWP flash: 0x%08lx", status);
        crypto_backup_set(answer, CryptoBackupCmdNack);
        return;
    }
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Wiped NWP flash");
    crypto_backup_set(answer, CryptoBackupCmdAsk);
}

// Serves the request, sending every answer but the last, which it leaves in answer: true when that last
// answer is owed, false when the link already failed to take one.
bool crypto_backup_dispatch(CryptoBackupEvent* answer) {
    if (server.buffer_size < CRYPTO_BACKUP_HEAD_SIZE) {
        vexa_log_print_format(VexaLogLevelError, kTag, "Request of %u bytes has no head",
                              static_cast<unsigned>(server.buffer_size));
        crypto_backup_set(answer, CryptoBackupCmdError);
        return true;
    }
    // The request may be shorter than a whole event: only its head and the bytes that came are read.
    const CryptoBackupEvent* request = reinterpret_cast<const CryptoBackupEvent*>(server.buffer);
    CryptoBackupCmd cmd;
    memcpy(&cmd, server.buffer, sizeof(cmd));
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Cmd: %d", static_cast<int>(cmd));
    switch (cmd) {
        case CryptoBackupCmdRead:
            return crypto_backup_read(answer);
        case CryptoBackupCmdWrite:
            crypto_backup_write(answer, request, server.buffer_size);
            break;
        case CryptoBackupCmdNwpInit:
            vexa_log_print_format(VexaLogLevelDebug, kTag, "NWP Init command received");
            crypto_backup_set(answer, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdNwpDeinit:
            vexa_log_print_format(VexaLogLevelDebug, kTag, "NWP Deinit command received");
            crypto_backup_set(answer, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdUserDataWipe:
            crypto_backup_wipe(answer);
            break;
        default:
            vexa_log_print_format(VexaLogLevelError, kTag, "Unknown command: %d", static_cast<int>(cmd));
            crypto_backup_set(answer, CryptoBackupCmdError);
            break;
    }
    return true;
}

// The requests refused while the command ran, each answered with Nack once its answers are out, until
// none is left. A worker that still holds the server (busy) then turns it idle, and the next request
// starts a worker of its own; one that turned it idle before its last answer only stops answering.
void crypto_backup_answer_refused(CryptoBackupEvent* answer, bool busy) {
    bool link_takes = true;
    uint32_t unanswered = 0;
    for (;;) {
        uint32_t refused;
        {
            VexaCriticalGuard guard;
            refused = server.refused;
            server.refused = 0;
            if (refused == 0) {
                if (busy) server.busy = false;
                server.finishing = false;
            }
        }
        if (refused == 0) break;
        // After one that the link did not take, the others are only counted.
        for (uint32_t i = 0; i < refused; ++i) {
            if (link_takes) {
                link_takes = crypto_backup_answer(answer, CryptoBackupCmdNack);
            } else {
                ++unanswered;
            }
        }
    }
    if (unanswered != 0) {
        vexa_log_print_format(VexaLogLevelError, kTag, "%lu refused requests left unanswered",
                              static_cast<unsigned long>(unanswered));
    }
}

int32_t crypto_backup_worker(void*) {
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Start");
    vexa_record_open("wifi");
    CryptoBackupEvent* answer = static_cast<CryptoBackupEvent*>(calloc(1, sizeof(CryptoBackupEvent)));
    vexa_check(answer != nullptr);
    const bool owed = crypto_backup_dispatch(answer);
    // Before the server turns idle: the next request's copy takes its place.
    free(server.buffer);
    server.buffer = nullptr;
    server.buffer_size = 0;
    // A host sends its next request as soon as the last answer arrives, so the server is idle before that
    // answer leaves, unless refused requests wait for their Nack behind it. The next request then waits
    // only for this thread to be freed, or, while the link is slow to take the answer, is answered Nack
    // after it.
    bool idle;
    {
        VexaCriticalGuard guard;
        idle = server.refused == 0;
        if (idle) {
            server.busy = false;
            server.finishing = true;
        }
    }
    if (owed) crypto_backup_send(answer);
    crypto_backup_answer_refused(answer, !idle);
    free(answer);
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Stopping thread");
    vexa_record_close("wifi");
    return 0;
}

// Runs on the reaper once the worker's task is gone: its stack is free for the next worker.
void crypto_backup_worker_state(VexaThread* thread, VexaThreadState state, void*) {
    if (state != VexaThreadStateStopped) return;
    vexa_thread_free(thread);
    vexa_log_print_format(VexaLogLevelDebug, kTag, "Stop");
    vexa_check(vexa_semaphore_release(server.access_semaphore) == VexaStatusOk);
}

void crypto_backup_log_refused(size_t size) {
    vexa_log_print_format(VexaLogLevelWarn, kTag, "Server busy, request of %u bytes answered with Nack",
                          static_cast<unsigned>(size));
}

// Runs on the link's receive thread, which must return well within the watchdog's 900 ms: it never waits
// for a command, only, for at most the receive wait, for the reaper to free the last worker's thread.
void crypto_backup_rx_callback(const void* data, size_t size, void*) {
    bool refuse;
    {
        VexaCriticalGuard guard;
        refuse = server.busy;
        if (refuse) {
            ++server.refused;
        } else {
            server.busy = true;
        }
    }
    if (refuse) {
        crypto_backup_log_refused(size);
        return;
    }
    // The previous worker may still be sending its last answer, for up to the link's frame timeout: past
    // the receive wait it answers this request Nack after that answer. One that has sent everything is
    // only waiting for the reaper to free its thread, a moment; nobody is left to answer a request that
    // outwaits that, so it is dropped.
    if (vexa_semaphore_acquire(server.access_semaphore, INTERCOM_RX_WAIT_MS) != VexaStatusOk) {
        bool answered;
        {
            VexaCriticalGuard guard;
            server.busy = false;
            answered = server.finishing;
            if (answered) ++server.refused;
        }
        if (answered) {
            crypto_backup_log_refused(size);
        } else {
            intercom_rx_drop_busy(server.intercom, IntercomChannelIdCryptoBackup);
        }
        return;
    }
    // An empty frame still gets a buffer: the heap refuses a zero-size allocation.
    server.buffer = static_cast<uint8_t*>(malloc(size != 0 ? size : 1));
    vexa_check(server.buffer != nullptr);
    memcpy(server.buffer, data, size);
    server.buffer_size = size;
    VexaThread* worker =
        vexa_thread_alloc_ex("CryptoBackup", kWorkerStackSize, crypto_backup_worker, nullptr);
    vexa_thread_set_state_callback(worker, crypto_backup_worker_state);
    vexa_log_print_format(VexaLogLevelTrace, kTag, "Starting thread");
    vexa_thread_start(worker);
}

}  // namespace

extern "C" void crypto_backup_server_init(void) {
    vexa_log_print_format(VexaLogLevelInfo, kTag, "Server Init");
    server.access_semaphore = vexa_semaphore_alloc(1, 1);
    server.busy = false;
    server.refused = 0;
    server.finishing = false;
    server.buffer = nullptr;
    server.buffer_size = 0;
    server.intercom = static_cast<Intercom*>(vexa_record_open("intercom"));
    server.intercom_ch = intercom_channel_open(server.intercom, IntercomChannelIdCryptoBackup,
                                               crypto_backup_rx_callback, &server);
}
