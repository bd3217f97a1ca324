#include "sl_rps.h"

#include "core/check.h"

extern "C" void sl_rps_format_nwp_version(VexaString* string, const SlRpsNwpVersion* data) {
    vexa_check(string != nullptr && data != nullptr);
    vexa_string_printf(string, "%x%x.%u.%u.%u.%u.%u.%u", data->chip_id, data->rom_id, data->major,
                       data->minor, data->security, data->patch, data->customer_id, data->build);
}
