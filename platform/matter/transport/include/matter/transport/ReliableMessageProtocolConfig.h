#pragma once

// The intervals of the reliable messaging protocol: a node's own, which it announces during session
// establishment, and those a peer announced, which decide how long a sender waits for its acks.

#include "matter/SystemClock.h"

namespace chip {

struct ReliableMessageProtocolConfig {
    // The wait before a retransmission while the peer is idle, and while it is active.
    System::Clock::Milliseconds32 idleRetransTimeout{500};
    System::Clock::Milliseconds32 activeRetransTimeout{300};
    // A peer heard from within this time is active.
    System::Clock::Milliseconds32 activeThresholdTime{4000};
};

// This device's intervals: always on, so the defaults.
inline ReliableMessageProtocolConfig GetLocalMRPConfig() {
    return ReliableMessageProtocolConfig{};
}

namespace Messaging {

// The protocol's constants.
inline constexpr uint8_t kMrpMaxTransmissions = 5;  // the first send and four retransmissions
inline constexpr uint32_t kMrpBackoffThreshold = 1;
inline constexpr System::Clock::Milliseconds32 kMrpStandaloneAckTimeout{200};

// The wait after the send with index sendCount (0 for the first), for base interval i:
// i x 1.1 x 1.6^max(0, sendCount - 1) x (1 + 0.25 x jitter), jitter in [0, 1) as randomJitter / 2^16.
System::Clock::Milliseconds32 MrpBackoffTime(System::Clock::Milliseconds32 baseInterval, uint8_t sendCount,
                                             uint16_t randomJitter);

}  // namespace Messaging
}  // namespace chip
