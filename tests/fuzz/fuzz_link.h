#pragma once

// A stand-in of the link service for the targets of one channel: the channel's owner opens its channel
// as on the board, the target hands it host payloads as the link's receive thread would, and what the
// owner sends back is kept for the target's checks. The link is Ok from the start. A target for a new
// channel starts the channel's service in fuzz::boot and calls link_deliver with its input.

#include <cstdint>
#include <span>
#include <vector>

#include "intercom.h"

namespace fuzz {

// In a firmware thread, before the channel's owner starts: creates record "intercom".
void link_start();

// In a firmware thread (the worker): calls the channel's receive callback with payload. False when the
// owner has not opened the channel.
bool link_deliver(IntercomChannelId channel, std::span<const uint8_t> payload);

// Makes each intercom_tx on channel take ms of virtual time before it returns, as the wire and the host's
// reading take it on the board (0, the default: none). Before the owner starts.
void link_set_send_ms(IntercomChannelId channel, uint32_t ms);

// The messages the owner sent on channel since the last call, each as handed to intercom_tx.
std::vector<std::vector<uint8_t>> link_take_sent(IntercomChannelId channel);

}  // namespace fuzz
