/* The start-up update hook: holding Start/Pause at power-up shows the update indication on the status
 * light until the button is released or the host link comes up. It only signals. */
#ifndef STARTUP_DFU_HOOK_H
#define STARTUP_DFU_HOOK_H

#ifdef __cplusplus
extern "C" {
#endif

/* The start hook; returns when its sequence is over. */
void startup_dfu_hook_on_system_start(void);

#ifdef __cplusplus
}
#endif

#endif
