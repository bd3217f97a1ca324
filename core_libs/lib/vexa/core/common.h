#pragma once

// Result, wait and flag types shared by every blocking call of the core library.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of blocking core calls: a failed wait is ErrorTimeout with a non-zero timeout, ErrorResource
// with a timeout of 0.
typedef enum {
    VexaStatusOk = 0,
    VexaStatusError = -1,
    VexaStatusErrorTimeout = -2,
    VexaStatusErrorResource = -3,
    VexaStatusErrorParameter = -4,
    VexaStatusErrorNoMemory = -5,
    VexaStatusErrorISR = -6,
    VexaStatusReserved = 0x7FFFFFFF,
} VexaStatus;

// A timeout in kernel ticks (1 tick = 1 ms); 0 does not block.
typedef uint32_t VexaWait;
#define VexaWaitForever ((VexaWait)0xFFFFFFFFu)

// Options and results of flag waits. A result with bit 31 set is an error, so flag words use bits 0-30.
typedef uint32_t VexaFlag;
#define VexaFlagWaitAny ((VexaFlag)0x00000000u)
#define VexaFlagWaitAll ((VexaFlag)0x00000001u)
#define VexaFlagNoClear ((VexaFlag)0x00000002u)
#define VexaFlagError ((VexaFlag)0x80000000u)
#define VexaFlagErrorUnknown ((VexaFlag)0xFFFFFFFFu)
#define VexaFlagErrorTimeout ((VexaFlag)0xFFFFFFFEu)
#define VexaFlagErrorResource ((VexaFlag)0xFFFFFFFDu)
#define VexaFlagErrorParameter ((VexaFlag)0xFFFFFFFCu)
#define VexaFlagErrorISR ((VexaFlag)0xFFFFFFFAu)

// A thread's identity: its kernel task handle; NULL means none.
typedef void* VexaThreadId;

#ifdef __cplusplus
}
#endif
