#pragma once

// Decoder of the key presses a terminal sends: plain bytes, ESC [ cursor sequences with an optional
// modifier parameter, ESC <key> for Alt and a lone ESC. Fed one byte at a time by the shell thread.

#include <stdbool.h>
#include <stdint.h>

#include "cli_enum.h"

#ifdef __cplusplus
extern "C" {
#endif

// Control codes keep their byte values; the keys a terminal sends as sequences follow 128. Any other
// byte value arrives as a key of that value (printable characters come this way).
typedef enum CLI_ENUM8 {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

typedef enum CLI_ENUM8 {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

// is_done false: more bytes are needed, or the bytes fed so far were dropped.
typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

typedef struct CliAnsiParser CliAnsiParser;

// A parser in its initial state. Thread only (allocates).
CliAnsiParser* cli_ansi_parser_alloc(void);

void cli_ansi_parser_free(CliAnsiParser* parser);

// One byte from the terminal. Never blocks, never fails: a sequence it does not know ends as
// CliKeyUnrecognized at its final byte.
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);

// To be called once no byte has arrived for 10 ms: a pending lone ESC becomes CliKeyEsc; any other
// unfinished sequence is dropped. The parser is back in its initial state afterwards.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

#ifdef __cplusplus
}
#endif
