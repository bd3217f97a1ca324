#pragma once

// VexaString: the firmware's growable text. Always NUL-terminated, never holds a NUL inside; texts of up
// to 6 characters live inside the object, longer ones in a heap block. Not thread-safe: a string belongs
// to one thread at a time. Misuse (a NULL string, an index or start beyond the text) crashes; memory
// exhaustion crashes in the heap, so no operation reports an error.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of a search that found nothing.
#define VEXA_STRING_FAILURE ((size_t)0xFFFFFFFFu)

typedef struct VexaString VexaString;

VexaString* vexa_string_alloc(void);
VexaString* vexa_string_alloc_set(const VexaString* source);
VexaString* vexa_string_alloc_set_str(const char* cstr);
void vexa_string_free(VexaString* s);
// Empties the string and releases its heap block.
void vexa_string_reset(VexaString* s);
// target takes over the text of source; the source object is freed.
void vexa_string_move(VexaString* target, VexaString* source);

// The text, valid until the string changes.
const char* vexa_string_get_cstr(const VexaString* s);
size_t vexa_string_size(const VexaString* s);
bool vexa_string_empty(const VexaString* s);
// The byte at index, which must be below the length.
char vexa_string_get_char(const VexaString* s, size_t index);
size_t vexa_string_hash(const VexaString* s);
// Negative, 0 or positive in strcmp order.
int vexa_string_cmp(const VexaString* a, const VexaString* b);
int vexa_string_cmp_str(const VexaString* s, const char* cstr);
bool vexa_string_equal(const VexaString* a, const VexaString* b);
bool vexa_string_start_with(const VexaString* s, const char* prefix);
// Index of the first c (or needle) at or after start, which must be at most the length; else
// VEXA_STRING_FAILURE.
size_t vexa_string_search_char(const VexaString* s, char c, size_t start);
size_t vexa_string_search_str(const VexaString* s, const char* needle, size_t start);

void vexa_string_set(VexaString* s, const VexaString* source);
void vexa_string_set_str(VexaString* s, const char* cstr);
// s = length characters of ref from offset (offset at most the length of ref; fewer when ref ends).
void vexa_string_set_n(VexaString* s, const VexaString* ref, size_t offset, size_t length);
// Appends c; a NUL is ignored, since the text holds none.
void vexa_string_push_back(VexaString* s, char c);
void vexa_string_cat(VexaString* s, const VexaString* other);
void vexa_string_cat_str(VexaString* s, const char* cstr);
// Replace the text with formatted text (the firmware formatter); return the formatted length. The
// arguments may point into s itself.
int vexa_string_printf(VexaString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vexa_string_vprintf(VexaString* s, const char* format, va_list arguments);
// Append formatted text; return the length of the appended part.
int vexa_string_cat_printf(VexaString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vexa_string_cat_vprintf(VexaString* s, const char* format, va_list arguments);
// Keep the first n characters (n at or above the length: unchanged).
void vexa_string_left(VexaString* s, size_t n);
// Drop the first n characters (n at or above the length: empty).
void vexa_string_right(VexaString* s, size_t n);
void vexa_string_mid(VexaString* s, size_t index, size_t size);
// Strip every character of the set chars from both ends.
void vexa_string_trim(VexaString* s, const char* chars);
// Replace len characters at pos (at most the length) with cstr: len 0 inserts, an empty cstr deletes.
void vexa_string_replace_at(VexaString* s, size_t pos, size_t len, const char* cstr);

#ifdef __cplusplus
}
#endif
