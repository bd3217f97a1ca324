#pragma once

// The session parameters each side announces while a session is established: its reliable-messaging
// intervals and the revisions it implements. PASE and CASE carry them in the same structure.

#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/Revisions.h"
#include "matter/TLV.h"
#include "matter/transport/ReliableMessageProtocolConfig.h"

namespace chip {

// The longest interval a peer may announce; a longer one is taken as this.
inline constexpr System::Clock::Milliseconds32 kMaxSessionInterval{3600000};

// Reads the structure the reader is on: the intervals the peer gave (the defaults for those it left
// out), every other member skipped, so a newer peer's additions do no harm. The reader ends after the
// structure. WRONG_TLV_TYPE for a known member of another type, INVALID_INTEGER_VALUE out of range.
CHIP_ERROR DecodeSessionParameters(TLV::TLVReader& reader, ReliableMessageProtocolConfig& peerConfig);

// Writes this device's parameters as a structure with the given tag.
CHIP_ERROR EncodeSessionParameters(TLV::TLVWriter& writer, TLV::Tag tag);

}  // namespace chip
