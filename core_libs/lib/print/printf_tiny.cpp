#include "printf_tiny.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/check.h"

namespace {

// Digits, padding zeros, prefix and sign of one number never exceed this; the rest is dropped.
constexpr size_t kConversionBufferSize = 32;
// Fraction digits actually computed; more requested places are written as zeros.
constexpr unsigned kMaxComputedFraction = 9;

constexpr std::array<double, 10> kPowersOfTen = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

enum Flag : unsigned {
    FlagZeroPad = 1u << 0,
    FlagLeft = 1u << 1,
    FlagPlus = 1u << 2,
    FlagSpace = 1u << 3,
    FlagHash = 1u << 4,
    FlagUpper = 1u << 5,
    FlagChar = 1u << 6,
    FlagShort = 1u << 7,
    FlagLong = 1u << 8,
    FlagLongLong = 1u << 9,
    FlagPrecision = 1u << 10,
    // 'z' and 't': 32-bit on the device; read at the host's size_t width.
    FlagSize = 1u << 12,
    FlagPtrdiff = 1u << 13,
    FlagIntmax = 1u << 14,
};

struct Field {
    unsigned flags = 0;
    unsigned width = 0;
    unsigned precision = 0;
};

// Characters of one number, produced last digit first. Padding stops short of the limit by the places
// still needed for the prefix and sign, so a cut number keeps its sign and leading digits.
struct ReversedText {
    char text[kConversionBufferSize];
    size_t length = 0;

    bool full() const { return length >= kConversionBufferSize; }
    void push(char c) {
        if (!full()) {
            text[length++] = c;
        }
    }
    void pad_zeros(size_t target, size_t reserved) {
        const size_t limit = kConversionBufferSize - reserved;
        while (length < target && length < limit) {
            text[length++] = '0';
        }
    }
};

// Output into a caller buffer; positions at or beyond the capacity are counted but not written.
struct BufferSink {
    char* buffer;
    size_t capacity;

    void put(char c, size_t index) const {
        if (index < capacity) {
            buffer[index] = c;
        }
    }
    void finish(size_t index) const {
        if (capacity != 0) {
            buffer[index < capacity ? index : capacity - 1] = '\0';
        }
    }
};

struct NullSink {
    void put(char, size_t) const {}
    void finish(size_t) const {}
};

struct CallbackSink {
    PrintfOutput out;
    char* buffer;
    size_t capacity;

    void put(char c, size_t index) const { out(c, buffer, index, capacity); }
    void finish(size_t index) const {
        if (capacity != 0) {
            out('\0', buffer, index < capacity ? index : capacity - 1, capacity);
        }
    }
};

// Whole and fraction of a non-negative value below 2^63, rounded to precision fraction digits
// (precision at most kMaxComputedFraction).
struct FixedParts {
    uint64_t whole;
    uint64_t fraction;
};

FixedParts split_fixed(double value, unsigned precision) {
    FixedParts parts{static_cast<uint64_t>(value), 0};
    const double rest = value - static_cast<double>(parts.whole);
    if (precision == 0) {
        // Nearest whole number, an exact half to the even one.
        if (rest > 0.5 || (rest == 0.5 && (parts.whole & 1u))) {
            ++parts.whole;
        }
        return parts;
    }
    const double scaled = rest * kPowersOfTen[precision];
    parts.fraction = static_cast<uint64_t>(scaled);
    const double diff = scaled - static_cast<double>(parts.fraction);
    if (diff > 0.5 || (diff == 0.5 && (parts.fraction == 0 || (parts.fraction & 1u)))) {
        ++parts.fraction;
    }
    if (static_cast<double>(parts.fraction) >= kPowersOfTen[precision]) {
        parts.fraction = 0;
        ++parts.whole;
    }
    return parts;
}

// value * 10^-exponent without overflowing the intermediate power for the smallest doubles.
double scale_by_power_of_ten(double value, int exponent) {
    if (exponent >= 0) {
        return value / std::pow(10.0, exponent);
    }
    int up = -exponent;
    if (up > 300) {
        value *= 1e300;
        up -= 300;
    }
    return value * std::pow(10.0, up);
}

// Floats: whether the floating-point conversions are formatted. Without them an engine has none of
// their frames on its stack, so callers with little stack (the log's lines) can take it.
template <class Sink, bool Floats = true>
class Engine {
public:
    explicit Engine(Sink sink) : sink_(sink) {}

    int run(const char* format, va_list arguments);

private:
    void put(char c) { sink_.put(c, index_++); }

    void pad(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            put(' ');
        }
    }

    // Writes text (already in output order) padded with blanks to the width, after it when
    // left-justified.
    void put_padded(const char* text, size_t length, const Field& field) {
        const size_t blanks = field.width > length ? field.width - length : 0;
        if (!(field.flags & FlagLeft)) {
            pad(blanks);
        }
        for (size_t i = 0; i < length; ++i) {
            put(text[i]);
        }
        if (field.flags & FlagLeft) {
            pad(blanks);
        }
    }

    // Writes a number built last character first. Zero padding, when asked for, is already inside.
    void put_reversed(const ReversedText& number, const Field& field) {
        const size_t start = index_;
        if (!(field.flags & (FlagLeft | FlagZeroPad)) && field.width > number.length) {
            pad(field.width - number.length);
        }
        for (size_t i = number.length; i > 0; --i) {
            put(number.text[i - 1]);
        }
        if (field.flags & FlagLeft) {
            while (index_ - start < field.width) {
                put(' ');
            }
        }
    }

    static void push_sign(ReversedText& number, bool negative, unsigned flags) {
        if (negative) {
            number.push('-');
        } else if (flags & FlagPlus) {
            number.push('+');
        } else if (flags & FlagSpace) {
            number.push(' ');
        }
    }

    static size_t sign_places(bool negative, unsigned flags) {
        return (negative || (flags & (FlagPlus | FlagSpace))) ? 1 : 0;
    }

    // Zero padding to the width, keeping the places of the sign and of `reserved` prefix characters;
    // returns how many zeros were added.
    static size_t push_zero_padding(ReversedText& number, bool negative, const Field& field,
                                    size_t reserved) {
        if (!(field.flags & FlagZeroPad) || (field.flags & FlagLeft)) {
            return 0;
        }
        const size_t sign = sign_places(negative, field.flags);
        const size_t before = number.length;
        number.pad_zeros(field.width > sign ? field.width - sign : 0, sign + reserved);
        return number.length - before;
    }

    // One conversion of the format, its flags, width, precision and length already read.
    void convert(char conversion, Field& field, va_list& arguments);
    void format_unsigned(char conversion, Field& field, va_list& arguments);
    void format_integer(uint64_t value, bool negative, unsigned base, Field field);
    void format_special(double value, const Field& field);
    // The floating-point conversions ('f', 'e' or 'g', lower case) have their own frames, out of run's:
    // a format without them never has those frames on its stack.
    [[gnu::noinline]] void format_float(double value, Field field, char conversion);
    [[gnu::noinline]] void put_fixed(double magnitude, bool negative, const Field& field);
    void format_string(const char* text, const Field& field);

    Sink sink_;
    size_t index_ = 0;
};

template <class Sink, bool Floats>
void Engine<Sink, Floats>::format_integer(uint64_t value, bool negative, unsigned base, Field field) {
    if (field.flags & FlagPrecision) {
        field.flags &= ~FlagZeroPad;
    }
    const char letter_base = (field.flags & FlagUpper) ? 'A' : 'a';
    ReversedText number;
    const bool zero = value == 0;
    if (!(zero && (field.flags & FlagPrecision) && field.precision == 0)) {
        do {
            const unsigned digit = static_cast<unsigned>(value % base);
            number.push(static_cast<char>(digit < 10 ? '0' + digit : letter_base + (digit - 10)));
            value /= base;
        } while (value != 0);
    }
    size_t prefix = 0;
    if ((field.flags & FlagHash) && !zero) {
        prefix = (base == 16 || base == 2) ? 2 : (base == 8 ? 1 : 0);
    }
    const size_t reserved = sign_places(negative, field.flags) + prefix;
    number.pad_zeros((field.flags & FlagPrecision) ? field.precision : 0, reserved);
    if (base == 8 && prefix != 0 && number.text[number.length - 1] == '0') {
        prefix = 0;  // the precision already made the first digit a zero
    }
    const size_t padding = push_zero_padding(number, negative, field, prefix);
    if (prefix != 0) {
        // When the zeros filled the width, the prefix takes their place so the width still holds.
        number.length -= prefix < padding ? prefix : padding;
        if (base == 16) {
            number.push((field.flags & FlagUpper) ? 'X' : 'x');
        } else if (base == 2) {
            number.push('b');
        }
        if (prefix != 0) {
            number.push('0');
        }
    }
    push_sign(number, negative, field.flags);
    put_reversed(number, field);
}

template <class Sink, bool Floats>
void Engine<Sink, Floats>::format_special(double value, const Field& field) {
    const char* text = "nan";
    if (value < -DBL_MAX) {
        text = "-inf";
    } else if (value > DBL_MAX) {
        text = (field.flags & FlagPlus) ? "+inf" : "inf";
    }
    put_padded(text, std::strlen(text), field);
}

// One buffer for the whole number: the places beyond the ninth fraction digit (zeros) go before the
// computed digits in the reversed text, as many as fit beside those digits and the sign.
template <class Sink, bool Floats>
void Engine<Sink, Floats>::put_fixed(double magnitude, bool negative, const Field& field) {
    const unsigned requested = (field.flags & FlagPrecision) ? field.precision : 6;
    const unsigned precision = requested < kMaxComputedFraction ? requested : kMaxComputedFraction;
    FixedParts parts = split_fixed(magnitude, precision);
    size_t digits = precision != 0 ? precision + 2 : 1;
    for (uint64_t whole = parts.whole; whole >= 10; whole /= 10) {
        ++digits;
    }
    ReversedText number;
    number.pad_zeros(requested - precision, digits + sign_places(negative, field.flags));
    if (precision != 0) {
        for (unsigned i = 0; i < precision; ++i) {
            number.push(static_cast<char>('0' + parts.fraction % 10));
            parts.fraction /= 10;
        }
        number.push('.');
    }
    do {
        number.push(static_cast<char>('0' + parts.whole % 10));
        parts.whole /= 10;
    } while (parts.whole != 0);
    push_zero_padding(number, negative, field, 0);
    push_sign(number, negative, field.flags);
    put_reversed(number, field);
}

template <class Sink, bool Floats>
void Engine<Sink, Floats>::format_float(double value, Field field, char conversion) {
    if (!std::isfinite(value)) {
        format_special(value, field);
        return;
    }
    const bool negative = value < 0;
    double magnitude = negative ? -value : value;
    if (conversion == 'g') {
        if (magnitude == std::trunc(magnitude) && magnitude < 18446744073709551616.0) {
            field.flags &= ~(FlagPrecision | FlagHash);
            format_integer(static_cast<uint64_t>(magnitude), negative, 10, field);
            return;
        }
        const int precision = (field.flags & FlagPrecision) ? static_cast<int>(field.precision) : 6;
        if (magnitude >= 0.0001 && magnitude < 1000000.0) {
            const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
            const int fraction = precision - 1 - exponent;
            field.precision = fraction > 0 ? static_cast<unsigned>(fraction) : 0;
            conversion = 'f';
        } else {
            field.precision =
                ((field.flags & FlagPrecision) && precision > 0) ? static_cast<unsigned>(precision - 1) : 6;
            conversion = 'e';
        }
        field.flags |= FlagPrecision;
    }
    if (conversion == 'f' && magnitude <= 1e9) {
        put_fixed(magnitude, negative, field);
        return;
    }

    if (!(field.flags & FlagPrecision)) {
        field.precision = 6;
        field.flags |= FlagPrecision;
    }
    int exponent = 0;
    if (magnitude != 0) {
        exponent = static_cast<int>(std::floor(std::log10(magnitude)));
        magnitude = scale_by_power_of_ten(magnitude, exponent);
        if (magnitude >= 10) {
            magnitude /= 10;
            ++exponent;
        } else if (magnitude < 1) {
            magnitude *= 10;
            --exponent;
        }
        const unsigned computed =
            field.precision < kMaxComputedFraction ? field.precision : kMaxComputedFraction;
        if (split_fixed(magnitude, computed).whole >= 10) {
            magnitude = 1;
            ++exponent;
        }
    }
    const unsigned places = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    const unsigned exponent_places = places >= 100 ? 5 : 4;
    const size_t start = index_;
    const unsigned width = field.width;
    field.width = (!(field.flags & FlagLeft) && width > exponent_places) ? width - exponent_places : 0;
    put_fixed(magnitude, negative, field);
    put((field.flags & FlagUpper) ? 'E' : 'e');
    put(exponent < 0 ? '-' : '+');
    if (places >= 100) {
        put(static_cast<char>('0' + places / 100));
    }
    put(static_cast<char>('0' + places / 10 % 10));
    put(static_cast<char>('0' + places % 10));
    if (field.flags & FlagLeft) {
        while (index_ - start < width) {
            put(' ');
        }
    }
}

template <class Sink, bool Floats>
void Engine<Sink, Floats>::format_string(const char* text, const Field& field) {
    vexa_check(text != nullptr);
    const size_t length = (field.flags & FlagPrecision) ? strnlen(text, field.precision) : std::strlen(text);
    put_padded(text, length, field);
}

// Reads an unsigned decimal number, saturating instead of overflowing.
unsigned parse_number(const char*& format) {
    unsigned value = 0;
    while (*format >= '0' && *format <= '9') {
        const unsigned digit = static_cast<unsigned>(*format - '0');
        value = value > (0xFFFFFFFFu - digit) / 10 ? 0xFFFFFFFFu : value * 10 + digit;
        ++format;
    }
    return value;
}

// Reads an integer argument at the width its length modifier gives. 'l', 'z' and 't' are 32 bits on
// the device, so their values are narrowed to 32 bits as the device would see them.
template <bool Signed>
std::conditional_t<Signed, int64_t, uint64_t> read_integer(unsigned flags, va_list& arguments) {
    using Narrow = std::conditional_t<Signed, int32_t, uint32_t>;
    using Max = std::conditional_t<Signed, intmax_t, uintmax_t>;
    using LongLong = std::conditional_t<Signed, long long, unsigned long long>;
    using Long = std::conditional_t<Signed, long, unsigned long>;
    using Int = std::conditional_t<Signed, int, unsigned>;
    if (flags & FlagIntmax) {
        return va_arg(arguments, Max);
    }
    if (flags & FlagLongLong) {
        return va_arg(arguments, LongLong);
    }
    if (flags & FlagLong) {
        return static_cast<Narrow>(va_arg(arguments, Long));
    }
    if (flags & FlagSize) {
        return static_cast<Narrow>(va_arg(arguments, size_t));
    }
    if (flags & FlagPtrdiff) {
        return static_cast<Narrow>(va_arg(arguments, ptrdiff_t));
    }
    const auto value = va_arg(arguments, Int);
    if (flags & FlagChar) {
        return static_cast<std::conditional_t<Signed, signed char, unsigned char>>(value);
    }
    if (flags & FlagShort) {
        return static_cast<std::conditional_t<Signed, short, unsigned short>>(value);
    }
    return value;
}

// The steps that read a conversion's specification are inlined into the engine's loop: as calls they
// would keep the format and the field in memory, and the loop's frame is on the log's deepest chain
// (a table of the flag letters, or a loop that returns them, costs it 8 bytes more on the chip).

// The flags of a conversion: "0", "-", "+", " " and "#" in any order.
[[gnu::always_inline]] inline void parse_flags(const char*& format, Field& field) {
    for (bool more = true; more;) {
        switch (*format) {
            case '0':
                field.flags |= FlagZeroPad;
                break;
            case '-':
                field.flags |= FlagLeft;
                break;
            case '+':
                field.flags |= FlagPlus;
                break;
            case ' ':
                field.flags |= FlagSpace;
                break;
            case '#':
                field.flags |= FlagHash;
                break;
            default:
                more = false;
                continue;
        }
        ++format;
    }
}

// The width, given in the format or as an argument ("*"); a negative argument left-justifies.
[[gnu::always_inline]] inline void parse_width(const char*& format, va_list& arguments, Field& field) {
    if (*format != '*') {
        field.width = parse_number(format);
        return;
    }
    ++format;
    const int width = va_arg(arguments, int);
    if (width < 0) {
        field.flags |= FlagLeft;
        field.width = 0u - static_cast<unsigned>(width);
    } else {
        field.width = static_cast<unsigned>(width);
    }
}

// The precision after a ".", given in the format or as an argument ("*"); a negative argument is 0.
[[gnu::always_inline]] inline void parse_precision(const char*& format, va_list& arguments, Field& field) {
    if (*format != '.') {
        return;
    }
    field.flags |= FlagPrecision;
    ++format;
    if (*format != '*') {
        field.precision = parse_number(format);
        return;
    }
    ++format;
    const int precision = va_arg(arguments, int);
    field.precision = precision > 0 ? static_cast<unsigned>(precision) : 0;
}

// The length modifier: "l" or "ll", "h" or "hh", "j", "z" or "t".
[[gnu::always_inline]] inline unsigned parse_length(const char*& format) {
    const auto single_or_double = [&format](unsigned single, unsigned twice) {
        const char letter = *format++;
        if (*format != letter) {
            return single;
        }
        ++format;
        return twice;
    };
    switch (*format) {
        case 'l':
            return single_or_double(FlagLong, FlagLongLong);
        case 'h':
            return single_or_double(FlagShort, FlagChar);
        case 'j':
            ++format;
            return FlagIntmax;
        case 'z':
            ++format;
            return FlagSize;
        case 't':
            ++format;
            return FlagPtrdiff;
        default:
            return 0;
    }
}

template <class Sink, bool Floats>
void Engine<Sink, Floats>::format_unsigned(char conversion, Field& field, va_list& arguments) {
    unsigned base = 10;
    if (conversion == 'x' || conversion == 'X') {
        base = 16;
    } else if (conversion == 'o') {
        base = 8;
    } else if (conversion == 'b') {
        base = 2;
    } else {
        field.flags &= ~FlagHash;
    }
    field.flags &= ~(FlagPlus | FlagSpace);
    format_integer(read_integer<false>(field.flags, arguments), false, base, field);
}

template <class Sink, bool Floats>
void Engine<Sink, Floats>::convert(char conversion, Field& field, va_list& arguments) {
    if (conversion == 'X' || conversion == 'E' || conversion == 'G') {
        field.flags |= FlagUpper;
    }
    switch (conversion) {
        case 'd':
        case 'i': {
            const int64_t value = read_integer<true>(field.flags, arguments);
            const uint64_t magnitude =
                value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            field.flags &= ~FlagHash;
            format_integer(magnitude, value < 0, 10, field);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
            format_unsigned(conversion, field, arguments);
            break;
        case 'p': {
            field.flags = (field.flags & FlagLeft) | FlagUpper | FlagPrecision;
            field.precision = 8;
            const auto address = reinterpret_cast<uintptr_t>(va_arg(arguments, void*));
            format_integer(address, false, 16, field);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            if constexpr (Floats) {
                format_float(va_arg(arguments, double), field, static_cast<char>(conversion | 0x20));
            } else {
                // As an unknown conversion, but its argument is taken so the ones after it hold.
                (void)va_arg(arguments, double);
                put(conversion);
            }
            break;
        case 'c': {
            const char c = static_cast<char>(va_arg(arguments, int));
            put_padded(&c, 1, field);
            break;
        }
        case 's':
            format_string(va_arg(arguments, const char*), field);
            break;
        default:
            put(conversion);
            break;  // '%' and unknown conversions are written as themselves
    }
}

template <class Sink, bool Floats>
int Engine<Sink, Floats>::run(const char* format, va_list caller_arguments) {
    // A local copy, so the helpers can take it by reference on every ABI.
    va_list arguments;
    va_copy(arguments, caller_arguments);
    while (*format != '\0') {
        if (*format != '%') {
            put(*format++);
            continue;
        }
        ++format;
        Field field;
        parse_flags(format, field);
        parse_width(format, arguments, field);
        parse_precision(format, arguments, field);
        field.flags |= parse_length(format);
        const char conversion = *format;
        if (conversion == '\0') {
            break;  // a format ending inside a conversion: nothing more to write
        }
        ++format;
        convert(conversion, field, arguments);
    }
    va_end(arguments);
    sink_.finish(index_);
    return static_cast<int>(index_);
}

}  // namespace

extern "C" int _vsnprintf(PrintfOutput out, char* buffer, size_t capacity, const char* format,
                          va_list arguments) {
    return Engine<CallbackSink>(CallbackSink{out, buffer, capacity}).run(format, arguments);
}

namespace {

template <bool Floats>
int format_to_buffer(char* buffer, size_t count, const char* format, va_list arguments) {
    if (buffer == nullptr) {
        return Engine<NullSink, Floats>(NullSink{}).run(format, arguments);
    }
    return Engine<BufferSink, Floats>(BufferSink{buffer, count}).run(format, arguments);
}

}  // namespace

extern "C" int vsnprintf_(char* buffer, size_t count, const char* format, va_list arguments) {
    return format_to_buffer<true>(buffer, count, format, arguments);
}

extern "C" int vsnprintf_integers_(char* buffer, size_t count, const char* format, va_list arguments) {
    return format_to_buffer<false>(buffer, count, format, arguments);
}
