#include "matter/data_model/DecodeFields.h"

#include "matter/CodeUtils.h"

namespace chip {
namespace app {
namespace DataModel {

CHIP_ERROR DecodeFields(TLV::TLVReader& reader, uint32_t required,
                        FunctionRef<CHIP_ERROR(uint8_t tag, TLV::TLVReader& member)> field) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    uint32_t seen = 0;
    CHIP_ERROR err;
    while ((err = reader.Next()).IsSuccess()) {
        const TLV::Tag tag = reader.GetTag();
        if (!TLV::IsContextTag(tag)) continue;
        const uint32_t number = TLV::TagNumFromTag(tag);
        err = field(uint8_t(number), reader);
        if (err == CHIP_ERROR_NOT_FOUND) continue;
        ReturnErrorOnFailure(err);
        if (number < 32) seen |= uint32_t(1) << number;
    }
    VerifyOrReturnError(err == CHIP_ERROR_END_OF_TLV, err);
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    return (seen & required) == required ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_ARGUMENT;
}

}  // namespace DataModel
}  // namespace app
}  // namespace chip
