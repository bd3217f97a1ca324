/* Test hooks of the simulator's nvm3. Tests and the board only; firmware code never includes this. */
#ifndef NVM3_SIM_H
#define NVM3_SIM_H

#include <cstddef>
#include <cstdint>

#include "nvm3.h"

namespace nvm3_sim {

/* What a device reset does to the store: forgets its RAM state, powers the flash on again (clearing a
 * cut) and opens the store from the image, without the lock hooks. Returns the open's result. */
Ecode_t reboot();

struct Stats {
    size_t live_bytes;  // the records every live object needs (the admission figure)
    size_t free_bytes;  // room left for appends in the active bank
    size_t object_count;
    uint32_t compactions;  // since the process started
    bool open;
};
Stats stats();

/* Bytes of live records the store admits: one bank less its header. */
inline constexpr size_t kCapacity = 20464;

enum class Call {
    InitDefault,
    GetObjectInfo,
    ReadData,
    ReadPartialData,
    WriteData,
    ReadCounter,
    WriteCounter,
    IncrementCounter,
    DeleteObject,
    EraseAll,
};
/* The next call of `call` returns ecode, touching nothing (inside its lock bracket). */
void fail_next(Call call, Ecode_t ecode);

}  // namespace nvm3_sim

#endif
