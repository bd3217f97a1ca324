#include "cli_args.h"

#include <stdio.h>

#include "core/check.h"
#include "core/string.h"
#include "pipe.h"
#include "toolbox/hex.h"
#include "toolbox/strint.h"

namespace {

constexpr const char* kBlanks = " \n\r\t";
constexpr int kEtx = 0x03;

void args_drop_and_trim(VexaString* args, size_t length) {
    vexa_string_right(args, length);
    vexa_string_trim(args, kBlanks);
}

}  // namespace

size_t args_get_first_word_length(const VexaString* args) {
    const size_t length = vexa_string_size(args);
    const size_t space = vexa_string_search_char(args, ' ', 0);
    return space < length ? space : length;
}

bool args_read_int_and_trim(VexaString* args, int* value) {
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;

    int32_t parsed;
    if (strint_to_int32(vexa_string_get_cstr(args), NULL, &parsed, 10) != StrintParseNoError) return false;

    *value = parsed;
    args_drop_and_trim(args, length);
    return true;
}

bool args_read_string_and_trim(VexaString* args, VexaString* word) {
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;

    vexa_string_set_n(word, args, 0, length);
    args_drop_and_trim(args, length);
    return true;
}

bool args_read_hex_bytes(VexaString* args, uint8_t* bytes, size_t bytes_count) {
    if (args_get_first_word_length(args) != bytes_count * 2) return false;
    if (bytes_count == 0) return true;

    // Only the first bytes_count digit pairs are looked at, which is exactly the first word.
    size_t written = 0;
    return hex_string_to_bytes(args, bytes, bytes_count, &written) && written == bytes_count;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    vexa_check(cmd);
    vexa_check(usage);
    vexa_check(arg);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side) {
    if (pipe_state(side) == PipeStateBroken) return true;
    if (pipe_bytes_available(side) == 0) return false;
    return getchar() == kEtx;
}
