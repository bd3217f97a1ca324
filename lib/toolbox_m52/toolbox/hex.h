#pragma once

// Hex text to bytes, for command arguments.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0-9, A-F, a-f to 0-15; false for anything else. nibble must not be NULL.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

// (high << 4) | low when both are hex digits; else false with *value untouched. value must not be NULL.
bool hex_char_to_uint8(char high, char low, uint8_t* value);

// Converts character pairs of string into bytes, at most bytes_count; an odd last character is ignored.
// Stops at the first pair that is not hex and returns false (the bytes before it stay written and
// counted). Returns false when nothing was converted. bytes_written may be NULL.
bool hex_string_to_bytes(const VexaString* string, uint8_t* bytes, size_t bytes_count, size_t* bytes_written);

#ifdef __cplusplus
}
#endif
