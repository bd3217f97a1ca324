#pragma once

// Early-return helpers and the last resort of the stack.

#include "matter/CHIPError.h"
#include "matter/Logging.h"

namespace chip {

// Ends the program: on the device this is the crash report.
[[noreturn]] void chipDie();

}  // namespace chip

#define ReturnErrorOnFailure(expr)            \
    do {                                      \
        const CHIP_ERROR __err = (expr);      \
        if (!__err.IsSuccess()) return __err; \
    } while (false)

#define VerifyOrReturnError(cond, err) \
    do {                               \
        if (!(cond)) return (err);     \
    } while (false)

#define VerifyOrReturn(cond) \
    do {                     \
        if (!(cond)) return; \
    } while (false)

#define VerifyOrReturnValue(cond, value) \
    do {                                 \
        if (!(cond)) return (value);     \
    } while (false)

#define VerifyOrDie(cond)                                                                              \
    do {                                                                                               \
        if (!(cond)) {                                                                                 \
            ChipLogError(Support, "VerifyOrDie failure at %s:%d: %s", __FILE_NAME__, __LINE__, #cond); \
            chip::chipDie();                                                                           \
        }                                                                                              \
    } while (false)

#define VerifyOrDieWithMsg(cond, module, ...)  \
    do {                                       \
        if (!(cond)) {                         \
            ChipLogError(module, __VA_ARGS__); \
            chip::chipDie();                   \
        }                                      \
    } while (false)
