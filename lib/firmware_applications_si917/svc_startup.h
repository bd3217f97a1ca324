/* The runner of the service and start-hook tables. */
#ifndef SVC_STARTUP_H
#define SVC_STARTUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts every service, then every start hook in its own "Hook thread" (freed once its hook has
 * returned and the reaper has reported it), in table order; waits for none of them. In the "Init"
 * thread, which must go on to be the reaper. */
void tamble_init_services(void);

#ifdef __cplusplus
}
#endif

#endif
