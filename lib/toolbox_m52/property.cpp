#include "toolbox/property.h"

#include <stdarg.h>

#include "core/check.h"

extern "C" void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...) {
    vexa_check(ctx != nullptr && ctx->out != nullptr);
    va_list arguments;
    va_start(arguments, nparts);
    vexa_string_set_str(ctx->key, "");
    for (size_t i = 0; i < nparts; ++i) {
        if (i != 0) {
            vexa_string_push_back(ctx->key, ctx->sep);
        }
        vexa_string_cat_str(ctx->key, va_arg(arguments, const char*));
    }
    const char* value = nullptr;
    if (fmt != nullptr) {
        vexa_string_vprintf(ctx->value, fmt, arguments);
        value = vexa_string_get_cstr(ctx->value);
    } else {
        value = va_arg(arguments, const char*);
    }
    va_end(arguments);
    ctx->out(vexa_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}
