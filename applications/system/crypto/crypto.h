/* `crypto`: the factory's provisioning of the key store in the network processor's flash: wipe a
 * partition, dump the area, read, write or generate a record, generate a key with its public key and
 * CSR, list a partition. Each subcommand but the usage text ends with "RET: 0" or "RET: 1", which scripts
 * wait for. Waits at its start until record "wifi" exists (the network processor carries the flash). */
#ifndef CRYPTO_H
#define CRYPTO_H

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command's entry (a row of the command table), in its own thread; prints to the calling session. */
void crypto_command(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif

#endif
