#pragma once

// Integer parsing with explicit errors.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One byte wide in C and C++ alike.
#ifdef __cplusplus
typedef enum : uint8_t {
#else
typedef enum __attribute__((packed)) {
#endif
    StrintParseNoError = 0,
    StrintParseSignError = 1,      // two signs, or a minus for an unsigned type
    StrintParseAbsentError = 2,    // no digits
    StrintParseOverflowError = 3,  // the value does not fit the type
} StrintParseError;

// Parse str after leading white space: one optional sign, a prefix ("0x" hexadecimal and "0b" binary
// when base is 0 or their own base; otherwise a leading 0, octal when base is 0), then digits up to the
// first character that is not a digit of the base. base 0 takes the prefix's base, else 10; any other
// base stays as given (2 to 36). On success *end (when given) points after the digits and *out (when
// given) holds the value; on an error both are left untouched. str must not be NULL.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base);
StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
