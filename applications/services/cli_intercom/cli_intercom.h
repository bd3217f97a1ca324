#pragma once

// The shell over the host link, service "CliIntercomSrv": the host opens a session on channel Cli with
// a Spawn, gets a shell on the global command registry (prompt "917") and exchanges terminal text with
// it until either side disconnects or the link fails. One session at a time. Record "cli_intercom".
//
// Every payload on the channel is one status byte (type in bits 7-6, payload length in bits 5-0)
// followed by that many bytes.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t CliIntercomMessageType;
enum {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
    CliIntercomMessageTypeMAX = 3,
};

#define CLI_INTERCOM_MAX_PAYLOAD 63U

typedef struct CliIntercom CliIntercom;

// The service entry; never returns.
int32_t cli_intercom_srv(void* context);

// The status byte of a message this firmware sends: Disconnect or Data, length at most 63 (a contract).
uint8_t cli_intercom_construct_status(CliIntercomMessageType type, size_t length);

// Splits a status byte into its type and payload length.
void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* type, size_t* length);

#ifdef __cplusplus
}
#endif
