#pragma once

// An 8-bit enumeration that C and C++ callers see at the same size: C++ gets a fixed underlying type,
// C a packed enumeration. Use as: typedef enum CLI_ENUM8 { ... } Name;
#include <stdint.h>

#ifdef __cplusplus
#define CLI_ENUM8 : uint8_t
#else
#define CLI_ENUM8 __attribute__((packed))
#endif
