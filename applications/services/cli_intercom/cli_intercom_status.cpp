#include "cli_intercom.h"
#include "core/check.h"

uint8_t cli_intercom_construct_status(CliIntercomMessageType type, size_t length) {
    vexa_check(type == CliIntercomMessageTypeDisconnect || type == CliIntercomMessageTypeData);
    vexa_check(length <= CLI_INTERCOM_MAX_PAYLOAD);
    return (uint8_t)((type << 6) | length);
}

void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* type, size_t* length) {
    *type = (CliIntercomMessageType)(status >> 6);
    *length = status & CLI_INTERCOM_MAX_PAYLOAD;
}
