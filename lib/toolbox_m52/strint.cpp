#include "toolbox/strint.h"

#include "core/check.h"

namespace {

struct Limits {
    uint32_t negative;  // largest magnitude of a negative value; 0 when the type has none
    uint32_t positive;
};

struct Parsed {
    const char* end;
    uint32_t magnitude;
    bool negative;
};

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of c as a digit (0-9, then letters for 10-35), or 36 for anything else.
unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return 36;
}

StrintParseError parse(const char* str, unsigned base, Limits limits, Parsed* result) {
    vexa_check(str != nullptr);
    vexa_check(base == 0 || (base >= 2 && base <= 36));
    while (is_space(*str)) {
        ++str;
    }
    bool negative = false;
    if (*str == '+' || *str == '-') {
        negative = *str == '-';
        ++str;
        if (*str == '+' || *str == '-' || (negative && limits.negative == 0)) {
            return StrintParseSignError;
        }
    }

    // "0x" and "0b" are prefixes only where they can be one, as for strtol: in another base their
    // letter is a digit or ends the number.
    bool octal_zero = false;
    const char marker = static_cast<char>(str[0] == '0' ? (str[1] | 0x20) : 0);
    if (marker == 'x' && (base == 0 || base == 16)) {
        str += 2;
        base = 16;
    } else if (marker == 'b' && (base == 0 || base == 2)) {
        str += 2;
        base = 2;
    } else if (str[0] == '0') {
        str += 1;
        octal_zero = true;
        if (base == 0) {
            base = 8;
        }
    } else if (base == 0) {
        base = 10;
    }

    const uint32_t limit = negative ? limits.negative : limits.positive;
    uint32_t value = 0;
    const char* digits = str;
    for (unsigned digit = digit_value(*str); digit < base; digit = digit_value(*++str)) {
        if (value > limit / base || value * base > limit - digit) {
            return StrintParseOverflowError;
        }
        value = value * base + digit;
    }
    if (str == digits && !octal_zero) {
        return StrintParseAbsentError;
    }
    *result = Parsed{str, value, negative};
    return StrintParseNoError;
}

template <class Int>
StrintParseError parse_into(const char* str, char** end, Int* out, uint8_t base, Limits limits) {
    Parsed parsed{};
    const StrintParseError error = parse(str, base, limits, &parsed);
    if (error != StrintParseNoError) {
        return error;
    }
    if (end != nullptr) {
        *end = const_cast<char*>(parsed.end);
    }
    if (out != nullptr) {
        const int64_t value = parsed.negative ? -static_cast<int64_t>(parsed.magnitude) : parsed.magnitude;
        *out = static_cast<Int>(value);
    }
    return StrintParseNoError;
}

}  // namespace

extern "C" {

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return parse_into(str, end, out, base, {0, 4294967295u});
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return parse_into(str, end, out, base, {2147483648u, 2147483647u});
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    return parse_into(str, end, out, base, {0, 65535u});
}

StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base) {
    return parse_into(str, end, out, base, {0, 255u});
}

StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base) {
    return parse_into(str, end, out, base, {128u, 127u});
}

}  // extern "C"
