#pragma once

// Helpers of command bodies: taking the argument text apart word by word, the usage error and the stop
// test of commands that loop until Ctrl+C.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct VexaString VexaString;

// Index of the first space of args, or its whole length when there is none.
size_t args_get_first_word_length(const VexaString* args);

// Parses the first word as a signed 32-bit decimal number (trailing non-digits of the word end it),
// then drops the word and trims blanks at both ends of args. False, with args and value untouched,
// when the first word is empty or holds no number in range.
bool args_read_int_and_trim(VexaString* args, int* value);

// Moves the first word of args into word and trims blanks at both ends of args; false when empty.
bool args_read_string_and_trim(VexaString* args, VexaString* word);

// Decodes the first word, which must be exactly 2 * bytes_count hex digits, into bytes. args is left
// as it is: the caller drops the word.
bool args_read_hex_bytes(VexaString* args, uint8_t* bytes, size_t bytes_count);

// Prints "<cmd>: illegal option -- <arg>", a line break and "usage: <cmd> <usage>" on the calling
// thread's standard output.
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

// The stop test of looping commands: true when the pipe is broken or the next waiting byte is Ctrl+C
// (ETX); false when no byte waits. A waiting byte is consumed either way, through the calling thread's
// standard input, which must be that pipe. Never blocks.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side);

#ifdef __cplusplus
}
#endif
