#pragma once

// The revisions this stack implements, announced alike in the session parameters of PASE and CASE and
// in Basic Information, so that a controller sees one device.

#include <stdint.h>

namespace chip {

inline constexpr uint16_t kDataModelRevision = 18;
inline constexpr uint16_t kInteractionModelRevision = 11;
// 1.4.0.
inline constexpr uint32_t kSpecificationVersion = 0x01040000;
// The invoke requests one message may carry.
inline constexpr uint16_t kMaxPathsPerInvoke = 4;

}  // namespace chip
