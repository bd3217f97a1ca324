#pragma once

// An 8-bit enumeration that C and C++ callers see at the same size: C++ gets a fixed underlying type,
// C a uint8_t typedef with the constants beside it. Use as CLI_ENUM8(Name){ ... };
#include <stdint.h>

#ifdef __cplusplus
#define CLI_ENUM8(name) enum name : uint8_t
#else
#define CLI_ENUM8(name) \
    typedef uint8_t name; \
    enum name##Value
#endif
