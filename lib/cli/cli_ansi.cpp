#include "cli_ansi.h"

typedef enum CLI_ENUM8 {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
    // Inside a control sequence that names no key of ours: its parameter and intermediate bytes are
    // swallowed up to the final byte, so keys such as Delete (ESC [ 3 ~) type nothing.
    CliAnsiParserStateEscapeBraceIgnore = 6,
} CliAnsiParserState;

struct CliAnsiParser {
    CliAnsiParserState state;
    CliModKey modifiers;  // from the modifier parameter of ESC [ 1 ; <digit> <final>
};

namespace {

constexpr uint8_t kEsc = 0x1B;

// Byte classes of a control sequence after ESC [.
bool is_parameter_byte(uint8_t c) {
    return c >= 0x30 && c <= 0x3F;
}
bool is_intermediate_byte(uint8_t c) {
    return c >= 0x20 && c <= 0x2F;
}
bool is_final_byte(uint8_t c) {
    return c >= 0x40 && c <= 0x7E;
}

CliKey cli_ansi_mnemonic(uint8_t c) {
    switch (c) {
        case 'A':
            return CliKeyUp;
        case 'B':
            return CliKeyDown;
        case 'C':
            return CliKeyRight;
        case 'D':
            return CliKeyLeft;
        case 'F':
            return CliKeyEnd;
        case 'H':
            return CliKeyHome;
        default:
            return CliKeyUnrecognized;
    }
}

constexpr CliAnsiParserResult kNotDone = {false, {CliModKeyNo, CliKeyUnrecognized}};

CliAnsiParserResult cli_ansi_done(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    return {true, {modifiers, key}};
}

CliAnsiParserResult cli_ansi_continue(CliAnsiParser* parser, CliAnsiParserState state) {
    parser->state = state;
    return kNotDone;
}

// A byte inside a control sequence that does not continue one of the known forms: parameters and
// intermediates are skipped, a final byte ends the sequence, anything else aborts it.
CliAnsiParserResult cli_ansi_unknown_sequence_byte(CliAnsiParser* parser, uint8_t c) {
    if (is_parameter_byte(c) || is_intermediate_byte(c)) {
        return cli_ansi_continue(parser, CliAnsiParserStateEscapeBraceIgnore);
    }
    return cli_ansi_done(parser, CliModKeyNo, CliKeyUnrecognized);
}

}  // namespace

CliAnsiParser* cli_ansi_parser_alloc(void) {
    return new CliAnsiParser{CliAnsiParserStateInitial, CliModKeyNo};
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    delete parser;
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte) {
    const uint8_t c = static_cast<uint8_t>(byte);

    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (c == kEsc) {
                return cli_ansi_continue(parser, CliAnsiParserStateEscape);
            }
            // Keys from 128 up (the cursor keys) come only from escape sequences; a byte of a multi-byte
            // character such as the 0x83 of "\xc3\x83" must not recall a command.
            if (c >= CliKeySpecial) {
                return kNotDone;
            }
            return cli_ansi_done(parser, CliModKeyNo, static_cast<CliKey>(c));

        case CliAnsiParserStateEscape:
            if (c == kEsc) {
                return cli_ansi_done(parser, CliModKeyNo, CliKeyEsc);
            }
            if (c == '[') {
                return cli_ansi_continue(parser, CliAnsiParserStateEscapeBrace);
            }
            if (c >= CliKeySpecial) {
                return cli_ansi_continue(parser, CliAnsiParserStateInitial);
            }
            return cli_ansi_done(parser, CliModKeyAlt, static_cast<CliKey>(c));

        case CliAnsiParserStateEscapeBrace:
            if (c == '1') {
                return cli_ansi_continue(parser, CliAnsiParserStateEscapeBraceOne);
            }
            if (is_final_byte(c)) {
                return cli_ansi_done(parser, CliModKeyNo, cli_ansi_mnemonic(c));
            }
            return cli_ansi_unknown_sequence_byte(parser, c);

        case CliAnsiParserStateEscapeBraceOne:
            if (c == ';') {
                return cli_ansi_continue(parser, CliAnsiParserStateEscapeBraceOneSemicolon);
            }
            return cli_ansi_unknown_sequence_byte(parser, c);

        case CliAnsiParserStateEscapeBraceOneSemicolon:
            if (c >= '0' && c <= '9') {
                // xterm's modifier parameter is 1 + the modifier bits; dropping the lowest bit keeps Alt,
                // Ctrl and Meta at the values of CliModKey.
                parser->modifiers = static_cast<CliModKey>((c - '0') & ~1);
                return cli_ansi_continue(parser, CliAnsiParserStateEscapeBraceOneSemicolonModifiers);
            }
            return cli_ansi_unknown_sequence_byte(parser, c);

        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            if (is_final_byte(c)) {
                return cli_ansi_done(parser, parser->modifiers, cli_ansi_mnemonic(c));
            }
            return cli_ansi_unknown_sequence_byte(parser, c);

        case CliAnsiParserStateEscapeBraceIgnore:
            if (is_final_byte(c)) {
                return cli_ansi_done(parser, CliModKeyNo, CliKeyUnrecognized);
            }
            return cli_ansi_unknown_sequence_byte(parser, c);
    }
    // Unreachable: every state is handled above.
    return cli_ansi_done(parser, CliModKeyNo, CliKeyUnrecognized);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    if (lone_escape) {
        return {true, {CliModKeyNo, CliKeyEsc}};
    }
    return kNotDone;
}
