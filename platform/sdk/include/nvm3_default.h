/* The default nvm3 instance: 40,960 bytes of flash at 0x083F5000 in ten 4096-byte pages. */
#ifndef NVM3_DEFAULT_H
#define NVM3_DEFAULT_H

#include "nvm3.h"

#ifdef __cplusplus
extern "C" {
#endif

extern nvm3_Handle_t* nvm3_defaultHandle;
extern nvm3_Init_t* nvm3_defaultInitData;

/* Opens the default instance from its flash, reading only; again once open, a no-op. READ_FAILED
 * while the network processor is not running. */
Ecode_t nvm3_initDefault(void);

#ifdef __cplusplus
}
#endif

#endif
