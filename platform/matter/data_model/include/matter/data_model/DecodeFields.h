#pragma once

// The members of a command's fields structure, by context tag in any order.

#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/TLV.h"
#include "matter/im/FunctionRef.h"

namespace chip {
namespace app {
namespace DataModel {

// Calls field for each context-tagged member of the structure reader is on; field returns NOT_FOUND for a
// member it does not know, which is skipped. WRONG_TLV_TYPE when reader is not on a structure,
// INVALID_ARGUMENT when a member of the required mask (bit n for tag n) is missing.
CHIP_ERROR DecodeFields(TLV::TLVReader& reader, uint32_t required,
                        FunctionRef<CHIP_ERROR(uint8_t tag, TLV::TLVReader& member)> field);

}  // namespace DataModel
}  // namespace app
}  // namespace chip
