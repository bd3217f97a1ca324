/* wifi_calibration: the factory's RF calibration in a nested shell ("wifi_calibration"). It boots the
 * network processor in transmit-test mode through the client-interface hooks and keeps a CW test
 * transmission running, so the operator can measure it and write gain offsets, crystal tuning,
 * frequency and EVM offsets and a DPD calibration into the NWP's calibration store, which keeps them
 * across restarts. The transmission's mode, channel, power and rate are kept from one run to the next.
 * It tells no service; the NWP is left off when the command ends. Runs in its command thread. */
#ifndef WIFI_CALIBRATION_H
#define WIFI_CALIBRATION_H

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command's entry (a row of the command table); returns when the operator has left the shell. */
void wifi_calibration_command(PipeSide* pipe, VexaString* args, void* context);

#ifdef __cplusplus
}
#endif

#endif
