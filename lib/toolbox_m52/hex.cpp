#include "toolbox/hex.h"

#include "core/check.h"

extern "C" {

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    vexa_check(nibble != nullptr);
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char high, char low, uint8_t* value) {
    vexa_check(value != nullptr);
    uint8_t upper = 0;
    uint8_t lower = 0;
    if (!hex_char_to_hex_nibble(high, &upper) || !hex_char_to_hex_nibble(low, &lower)) {
        return false;
    }
    *value = static_cast<uint8_t>((upper << 4) | lower);
    return true;
}

bool hex_string_to_bytes(const VexaString* string, uint8_t* bytes, size_t bytes_count,
                         size_t* bytes_written) {
    vexa_check(string != nullptr && bytes != nullptr);
    const char* text = vexa_string_get_cstr(string);
    const size_t pairs = vexa_string_size(string) / 2;
    if (bytes_written != nullptr) {
        *bytes_written = 0;
    }
    bool converted = false;
    for (size_t i = 0; i < pairs && i < bytes_count; ++i) {
        converted = hex_char_to_uint8(text[2 * i], text[2 * i + 1], &bytes[i]);
        if (!converted) {
            return false;
        }
        if (bytes_written != nullptr) {
            ++*bytes_written;
        }
    }
    return converted;
}

}  // extern "C"
