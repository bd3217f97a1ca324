/*
 * The SDK layer's own interface for the SDK's modules (Wi-Fi, crypto, common flash, BLE, RF tests) and
 * for platform code that depends on the network processor (nvm3).
 *
 * A module that keeps host-side state (slots, stored records) registers an sli_nwp_module_t once; its
 * `changed` hook is called with SLI_NWP_DOWN at every sl_wifi_init (before the boot) and at an
 * sl_wifi_deinit of a running NWP, and with SLI_NWP_UP after a successful boot, in the caller's thread
 * with no SDK lock held. sli_nwp_is_up() answers whether the NWP serves commands now.
 *
 * A module's SDK call (C++) takes the command mutex and opens the command with the model:
 *
 *     SliNwpCommandLock lock;
 *     sl_status_t status = vexa_nwp::begin_command("sl_x", vexa_nwp::gate_always, "n=%u", n);
 *     if (status != SL_STATUS_OK) return status;
 *     ...one exchange with the model...
 *
 * begin_command answers scripted failures, NOT_INITIALIZED while off and INVALID_STATE outside the gate;
 * a module with a family of its own writes its gate (vexa_nwp::Gate) in its own file.
 */
#ifndef SLI_NWP_H
#define SLI_NWP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SLI_NWP_DOWN = 0,
    SLI_NWP_UP = 1,
} sli_nwp_change_t;

typedef struct sli_nwp_module {
    const char* name;
    void (*changed)(sli_nwp_change_t change);
    struct sli_nwp_module* next; /* the SDK's */
} sli_nwp_module_t;

/* Registers a module once (a second registration of the same record is ignored). Thread context. */
void sli_nwp_module_register(sli_nwp_module_t* module);

/* Zeroes a module's host-side state with task switches held off, so no thread reads it half cleared.
 * Thread context. */
void sli_nwp_clear_state(void* state, size_t size);

/* True while the NWP is up: booted by sl_wifi_init and not deinitialised. Any context. */
bool sli_nwp_is_up(void);

#ifdef __cplusplus
}

#include "vexa_nwp_port.h"

/* The command mutex, held for one exchange with the NWP and never while waiting for its completion or
 * while a callback runs. Thread context; blocks while another thread's command runs. */
class SliNwpCommandLock {
public:
    SliNwpCommandLock();
    /* Waits at most timeout_ms for the mutex; held() tells whether it was had. */
    explicit SliNwpCommandLock(uint32_t timeout_ms);
    ~SliNwpCommandLock();
    bool held() const { return held_; }
    void release();
    void acquire();
    SliNwpCommandLock(const SliNwpCommandLock&) = delete;
    SliNwpCommandLock& operator=(const SliNwpCommandLock&) = delete;

private:
    bool held_;
};

/* Waits, with the command mutex released, for the completion of the model's operation `token`, at most
 * timeout_ms of simulated time: its status, SL_STATUS_TIMEOUT (the model is told to give the operation
 * up) or SL_STATUS_NOT_INITIALIZED when a deinit ends it. Returns with the lock held again. */
sl_status_t sli_nwp_wait(SliNwpCommandLock& lock, uint32_t token, uint32_t timeout_ms);

/* Blocks the calling task while the NWP works cost_us on its command (after the work it holds from
 * other callers), as its accelerator and flash commands do; other tasks run meanwhile. Call it without
 * the command mutex. 0, or SL_STATUS_NOT_INITIALIZED when a deinit ended the work. Outside a task: 0 at
 * once. */
sl_status_t sli_nwp_work(uint32_t cost_us);

/* An accelerator command that came to status: releases the command mutex and waits while the
 * accelerator works work_us (plus the command's exchange). status, or the wait's failure when status was
 * 0 (a deinit meanwhile). */
sl_status_t sli_nwp_accelerator_time(SliNwpCommandLock& lock, sl_status_t status, uint32_t work_us);
#endif

#endif
