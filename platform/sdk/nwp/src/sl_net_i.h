// Private to the SDK's network-processor layer: not for use outside it.
// The network layer's state as the SDK's own join reads it.
#pragma once

#include <stdint.h>

#include "sl_net.h"

// Copies the stored passphrase of id (at most SL_NET_WIFI_PSK_MAX_LENGTH bytes); false when none.
bool sli_net_credential(sl_net_credential_id_t id, uint8_t* passphrase, uint32_t* length);
