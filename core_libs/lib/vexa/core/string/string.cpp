#include "core/string.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "printf_tiny.h"

namespace {

constexpr size_t kInlineBytes = 8;
// The last inline byte holds the length, so the inline text is at most this long.
constexpr size_t kInlineMax = kInlineBytes - 2;
// Sizes are kept in 32 bits as on the device.
constexpr size_t kMaxSize = 0x7FFFFFFFu;
// Formatted texts up to this long are built on the stack first, so the arguments may alias the string.
constexpr size_t kFormatScratch = 64;

}  // namespace

struct VexaString {
    union {
        struct {
            uint32_t size;
            uint32_t alloc;  // bytes of the heap block, terminator included
        } heap;
        char inline_text[kInlineBytes];  // text, terminator, and the length in the last byte
    };
    char* ptr;  // the heap text, NULL while the text is inline
};

namespace {

char* text_of(VexaString* s) {
    return s->ptr != nullptr ? s->ptr : s->inline_text;
}

const char* text_of(const VexaString* s) {
    return s->ptr != nullptr ? s->ptr : s->inline_text;
}

size_t size_of(const VexaString* s) {
    return s->ptr != nullptr ? s->heap.size : static_cast<unsigned char>(s->inline_text[kInlineBytes - 1]);
}

size_t capacity_of(const VexaString* s) {
    return s->ptr != nullptr ? s->heap.alloc - 1 : kInlineMax;
}

void set_size(VexaString* s, size_t size) {
    if (s->ptr != nullptr) {
        s->heap.size = static_cast<uint32_t>(size);
        s->ptr[size] = '\0';
    } else {
        s->inline_text[kInlineBytes - 1] = static_cast<char>(size);
        s->inline_text[size] = '\0';
    }
}

// Heap block size for a text of `size` characters: one and a half times the bytes needed.
uint32_t block_for(size_t size) {
    vexa_check(size <= kMaxSize);
    const size_t needed = size + 1;
    return static_cast<uint32_t>(needed + needed / 2);
}

// Makes room for a text of `size` characters, keeping the current text.
void reserve(VexaString* s, size_t size) {
    if (size <= capacity_of(s)) {
        return;
    }
    const uint32_t alloc = block_for(size);
    if (s->ptr != nullptr) {
        s->ptr = static_cast<char*>(realloc(s->ptr, alloc));
    } else {
        const size_t length = size_of(s);
        char* block = static_cast<char*>(malloc(alloc));
        std::memcpy(block, s->inline_text, length + 1);
        s->ptr = block;
        s->heap.size = static_cast<uint32_t>(length);
    }
    s->heap.alloc = alloc;
}

// Whether text points into the string's own storage (then it moves when the storage grows).
bool inside(const VexaString* s, const char* text) {
    const auto begin = reinterpret_cast<uintptr_t>(text_of(s));
    const auto at = reinterpret_cast<uintptr_t>(text);
    return at >= begin && at <= begin + size_of(s);
}

void assign(VexaString* s, const char* text, size_t length) {
    // A text from inside s is no longer than s, so reserve does not move it.
    reserve(s, length);
    std::memmove(text_of(s), text, length);
    set_size(s, length);
}

void append(VexaString* s, const char* text, size_t length) {
    const size_t size = size_of(s);
    vexa_check(length <= kMaxSize - size);
    const bool aliased = inside(s, text);
    const size_t offset = aliased ? static_cast<size_t>(text - text_of(s)) : 0;
    reserve(s, size + length);
    if (aliased) {
        text = text_of(s) + offset;
    }
    std::memmove(text_of(s) + size, text, length);
    set_size(s, size + length);
}

// Replaces the text with a heap block that already holds `size` characters.
void adopt(VexaString* s, char* block, size_t size, uint32_t alloc) {
    free(s->ptr);
    s->ptr = block;
    s->heap.size = static_cast<uint32_t>(size);
    s->heap.alloc = alloc;
}

// Formats into the stack scratch when it fits; otherwise into a new heap block of `*alloc` bytes.
// Returns the text (scratch or the block) and its length.
const char* format_text(char* scratch, const char* format, va_list arguments, size_t* length, char** block,
                        uint32_t* alloc) {
    va_list first;
    va_copy(first, arguments);
    *length = static_cast<size_t>(vsnprintf_(scratch, kFormatScratch, format, first));
    va_end(first);
    *block = nullptr;
    if (*length < kFormatScratch) {
        return scratch;
    }
    *alloc = block_for(*length);
    *block = static_cast<char*>(malloc(*alloc));
    vsnprintf_(*block, *length + 1, format, arguments);
    return *block;
}

}  // namespace

extern "C" {

VexaString* vexa_string_alloc(void) {
    auto* s = static_cast<VexaString*>(malloc(sizeof(VexaString)));
    std::memset(s, 0, sizeof *s);
    return s;
}

VexaString* vexa_string_alloc_set(const VexaString* source) {
    VexaString* s = vexa_string_alloc();
    vexa_string_set(s, source);
    return s;
}

VexaString* vexa_string_alloc_set_str(const char* cstr) {
    VexaString* s = vexa_string_alloc();
    vexa_string_set_str(s, cstr);
    return s;
}

void vexa_string_free(VexaString* s) {
    vexa_assert(s != nullptr);
    free(s->ptr);
    free(s);
}

void vexa_string_reset(VexaString* s) {
    vexa_assert(s != nullptr);
    free(s->ptr);
    std::memset(s, 0, sizeof *s);
}

void vexa_string_move(VexaString* target, VexaString* source) {
    vexa_assert(target != nullptr && source != nullptr && target != source);
    free(target->ptr);
    std::memcpy(target, source, sizeof *target);
    free(source);
}

const char* vexa_string_get_cstr(const VexaString* s) {
    vexa_assert(s != nullptr);
    return text_of(s);
}

size_t vexa_string_size(const VexaString* s) {
    vexa_assert(s != nullptr);
    return size_of(s);
}

bool vexa_string_empty(const VexaString* s) {
    return vexa_string_size(s) == 0;
}

char vexa_string_get_char(const VexaString* s, size_t index) {
    vexa_assert(index < vexa_string_size(s));
    return text_of(s)[index];
}

size_t vexa_string_hash(const VexaString* s) {
    vexa_assert(s != nullptr);
    // FNV-1a over the text.
    uint32_t hash = 2166136261u;
    const char* text = text_of(s);
    for (size_t i = 0, size = size_of(s); i < size; ++i) {
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
    }
    return hash;
}

int vexa_string_cmp(const VexaString* a, const VexaString* b) {
    vexa_assert(a != nullptr && b != nullptr);
    return std::strcmp(text_of(a), text_of(b));
}

int vexa_string_cmp_str(const VexaString* s, const char* cstr) {
    vexa_assert(s != nullptr && cstr != nullptr);
    return std::strcmp(text_of(s), cstr);
}

bool vexa_string_equal(const VexaString* a, const VexaString* b) {
    vexa_assert(a != nullptr && b != nullptr);
    return size_of(a) == size_of(b) && std::memcmp(text_of(a), text_of(b), size_of(a)) == 0;
}

bool vexa_string_start_with(const VexaString* s, const char* prefix) {
    vexa_assert(s != nullptr && prefix != nullptr);
    const size_t length = std::strlen(prefix);
    return length <= size_of(s) && std::memcmp(text_of(s), prefix, length) == 0;
}

size_t vexa_string_search_char(const VexaString* s, char c, size_t start) {
    vexa_assert(start <= vexa_string_size(s));
    const char* text = text_of(s);
    const void* hit = std::memchr(text + start, c, size_of(s) - start);
    return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - text) : VEXA_STRING_FAILURE;
}

size_t vexa_string_search_str(const VexaString* s, const char* needle, size_t start) {
    vexa_assert(start <= vexa_string_size(s) && needle != nullptr);
    const char* text = text_of(s);
    const char* hit = std::strstr(text + start, needle);
    return hit != nullptr ? static_cast<size_t>(hit - text) : VEXA_STRING_FAILURE;
}

void vexa_string_set(VexaString* s, const VexaString* source) {
    vexa_assert(s != nullptr && source != nullptr);
    assign(s, text_of(source), size_of(source));
}

void vexa_string_set_str(VexaString* s, const char* cstr) {
    vexa_assert(s != nullptr && cstr != nullptr);
    assign(s, cstr, std::strlen(cstr));
}

void vexa_string_set_n(VexaString* s, const VexaString* ref, size_t offset, size_t length) {
    vexa_assert(s != nullptr && ref != nullptr && offset <= size_of(ref));
    const size_t available = size_of(ref) - offset;
    assign(s, text_of(ref) + offset, length < available ? length : available);
}

void vexa_string_push_back(VexaString* s, char c) {
    vexa_assert(s != nullptr);
    // The text holds no NUL, and a NUL byte from outside (a shell line, a frame) must not crash.
    if (c != '\0') {
        append(s, &c, 1);
    }
}

void vexa_string_cat(VexaString* s, const VexaString* other) {
    vexa_assert(s != nullptr && other != nullptr);
    append(s, text_of(other), size_of(other));
}

void vexa_string_cat_str(VexaString* s, const char* cstr) {
    vexa_assert(s != nullptr && cstr != nullptr);
    append(s, cstr, std::strlen(cstr));
}

int vexa_string_vprintf(VexaString* s, const char* format, va_list arguments) {
    vexa_assert(s != nullptr && format != nullptr);
    char scratch[kFormatScratch];
    size_t length = 0;
    char* block = nullptr;
    uint32_t alloc = 0;
    const char* text = format_text(scratch, format, arguments, &length, &block, &alloc);
    if (block != nullptr) {
        adopt(s, block, length, alloc);
    } else {
        assign(s, text, length);
    }
    return static_cast<int>(length);
}

int vexa_string_printf(VexaString* s, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = vexa_string_vprintf(s, format, arguments);
    va_end(arguments);
    return length;
}

int vexa_string_cat_vprintf(VexaString* s, const char* format, va_list arguments) {
    vexa_assert(s != nullptr && format != nullptr);
    char scratch[kFormatScratch];
    size_t length = 0;
    char* block = nullptr;
    uint32_t alloc = 0;
    const char* text = format_text(scratch, format, arguments, &length, &block, &alloc);
    append(s, text, length);
    free(block);
    return static_cast<int>(length);
}

int vexa_string_cat_printf(VexaString* s, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = vexa_string_cat_vprintf(s, format, arguments);
    va_end(arguments);
    return length;
}

void vexa_string_left(VexaString* s, size_t n) {
    if (n < vexa_string_size(s)) {
        set_size(s, n);
    }
}

void vexa_string_right(VexaString* s, size_t n) {
    const size_t size = vexa_string_size(s);
    if (n >= size) {
        set_size(s, 0);
        return;
    }
    std::memmove(text_of(s), text_of(s) + n, size - n);
    set_size(s, size - n);
}

void vexa_string_mid(VexaString* s, size_t index, size_t size) {
    vexa_string_right(s, index);
    vexa_string_left(s, size);
}

void vexa_string_trim(VexaString* s, const char* chars) {
    vexa_assert(s != nullptr && chars != nullptr);
    const char* text = text_of(s);
    size_t begin = 0;
    size_t end = size_of(s);
    while (begin < end && std::strchr(chars, text[begin]) != nullptr) {
        ++begin;
    }
    while (end > begin && std::strchr(chars, text[end - 1]) != nullptr) {
        --end;
    }
    std::memmove(text_of(s), text + begin, end - begin);
    set_size(s, end - begin);
}

void vexa_string_replace_at(VexaString* s, size_t pos, size_t len, const char* cstr) {
    vexa_assert(s != nullptr && cstr != nullptr && pos <= size_of(s));
    const size_t size = size_of(s);
    if (len > size - pos) {
        len = size - pos;
    }
    const size_t insert = std::strlen(cstr);
    vexa_check(insert <= kMaxSize - size);
    // A replacement taken from s itself is copied first, since s moves and shifts below.
    char* copy = nullptr;
    if (inside(s, cstr)) {
        copy = static_cast<char*>(malloc(insert + 1));
        std::memcpy(copy, cstr, insert + 1);
        cstr = copy;
    }
    const size_t new_size = size - len + insert;
    reserve(s, new_size);
    char* text = text_of(s);
    std::memmove(text + pos + insert, text + pos + len, size - pos - len);
    std::memcpy(text + pos, cstr, insert);
    set_size(s, new_size);
    free(copy);
}

}  // extern "C"
