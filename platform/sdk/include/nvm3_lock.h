/* The lock around every nvm3 operation. The system defines both hooks; nvm3 has no default, so a build
 * without them does not link. nvm3 calls lockBegin once at the start of each call and lockEnd once
 * at its end, never nested. */
#ifndef NVM3_LOCK_H
#define NVM3_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

#ifdef __cplusplus
}
#endif

#endif
