// The stack's log sink: every message goes to the core log under the tag "Matter".
#include "matter/Logging.h"

#include "core/log.h"
#include "core/string.h"

namespace chip {
namespace Logging {
namespace Platform {

void LogV(const char* module, uint8_t category, const char* msg, va_list args) {
    // The backspace steps back over the blank after the line's tag, so "[Matter][DL]" reads as one.
    VexaString* text = vexa_string_alloc();
    vexa_string_printf(text, "\b[%s] ", module);
    vexa_string_cat_vprintf(text, msg, args);
    VexaLogLevel level = VexaLogLevelInfo;
    if (category == kLogCategory_Error) {
        level = VexaLogLevelError;
    } else if (category == kLogCategory_Detail) {
        level = VexaLogLevelDebug;
    }
    // As data, not as a format: a '%' in the stack's text is printed as it is.
    vexa_log_print_format(level, "Matter", "%s", vexa_string_get_cstr(text));
    vexa_string_free(text);
}

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
