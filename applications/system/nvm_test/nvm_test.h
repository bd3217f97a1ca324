/* nvm_test: the factory's tool for the persistent object store, in a nested shell ("nvm_test") with
 * read, write and del of any key the operator types (decimal), a fixed self-test and erase of the whole
 * store (every user's objects, without a question: factory scripts rely on it). Works only through the
 * NVM service and waits at its start until record "nvm" exists. */
#ifndef NVM_TEST_H
#define NVM_TEST_H

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command's entry (a row of the command table); returns when the operator has left the shell. */
void nvm_test_command(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif

#endif
