#pragma once

// Private to the intercom service: not for use outside it.
// The start handshake over any polled byte port. intercom_sync_serial runs it on the serial layer; the
// port type only has to offer the four polled operations and the tick.
//
// Port: size_t tx(const uint8_t*, size_t, uint32_t timeout_ms); bool tx_wait_complete(uint32_t timeout_ms);
//       bool rx_available(); uint8_t rx(); uint32_t tick() (1 tick = 1 ms, may wrap).

#include <stdint.h>

#include "intercom_frame.h"

inline constexpr uint32_t intercom_sync_phase_timeout_ms = 1000;
inline constexpr uint32_t intercom_sync_byte_timeout_ms = 50;

// One phase: send the leader (every pass, or once), wait for it to leave the FIFO, read at most one
// byte per pass until the peer's leader arrives. The deadline is tested at the top of a pass only, so a
// pass may overrun it by the two byte waits.
template <class Port>
bool intercom_sync_phase(Port& port, const IntercomSyncSequence& sequence) {
    const uint32_t start = port.tick();
    bool sending = true;
    while (port.tick() - start < intercom_sync_phase_timeout_ms) {
        if (sending) {
            if (port.tx(&sequence.leader, 1, intercom_sync_byte_timeout_ms) != 1) {
                continue;
            }
            // A once-only leader goes out exactly one time, even if the wait below fails.
            sending = sequence.repeat_leader;
        }
        if (!port.tx_wait_complete(intercom_sync_byte_timeout_ms)) {
            continue;
        }
        if (port.rx_available() && port.rx() == sequence.leader) {
            return true;
        }
    }
    return false;
}

// Both phases in order; a failed phase ends the handshake at once.
template <class Port>
bool intercom_sync_run(Port& port) {
    for (const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if (!intercom_sync_phase(port, sequence)) {
            return false;
        }
    }
    return true;
}
