#pragma once

// Key/value property output, behind the device-information report.

#include <stdbool.h>
#include <stddef.h>

#include "core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    VexaString* key;    // scratch for the joined key
    VexaString* value;  // scratch for a formatted value
    PropertyValueCallback out;
    char sep;   // between key parts
    bool last;  // set by the caller before the final property
    void* context;
} PropertyValueContext;

// Joins the nparts key parts (const char*) with ctx->sep and hands key and value to ctx->out. With fmt,
// the arguments after the key parts are formatted with it into the value; without (NULL), the next
// argument is the value text. ctx must not be NULL.
void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...);

#ifdef __cplusplus
}
#endif
