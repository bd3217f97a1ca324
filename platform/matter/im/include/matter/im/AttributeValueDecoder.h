#pragma once

// The value of one attribute in a write, positioned on its data element. A list attribute comes either
// whole (an array, for ReplaceAll) or as one item (AppendItem); the path in the write request says which.

#include <stdint.h>

#include <optional>

#include "matter/CodeUtils.h"
#include "matter/TLV.h"
#include "matter/im/AccessControl.h"

namespace chip {
namespace app {
namespace DataModel {

// A nullable value: empty for null.
template <class T>
CHIP_ERROR DecodeNullable(TLV::TLVReader& reader, std::optional<T>& value) {
    if (reader.GetType() == TLV::kTLVType_Null) {
        value.reset();
        return CHIP_NO_ERROR;
    }
    T v{};
    ReturnErrorOnFailure(reader.Get(v));
    value = v;
    return CHIP_NO_ERROR;
}

}  // namespace DataModel

class AttributeValueDecoder {
public:
    AttributeValueDecoder(TLV::TLVReader& reader, const Access::SubjectDescriptor& subject)
        : mReader(reader), mSubject(subject) {}

    // The value as bool, an integer, a float, ByteSpan or CharSpan (views into the request).
    // WRONG_TLV_TYPE or INVALID_INTEGER_VALUE when the element does not hold one; a null element
    // refuses every type (use IsNull).
    template <class T>
    CHIP_ERROR Decode(T& value) {
        mTriedDecode = true;
        return mReader.Get(value);
    }
    bool IsNull() const { return mReader.GetType() == TLV::kTLVType_Null; }

    // For structures and arrays: the reader on the data element, to enter and walk.
    TLV::TLVReader& GetReader() {
        mTriedDecode = true;
        return mReader;
    }

    bool TriedDecode() const { return mTriedDecode; }
    FabricIndex AccessingFabricIndex() const { return mSubject.fabricIndex; }
    const Access::SubjectDescriptor& GetSubjectDescriptor() const { return mSubject; }

private:
    TLV::TLVReader& mReader;
    const Access::SubjectDescriptor& mSubject;
    bool mTriedDecode = false;
};

}  // namespace app
}  // namespace chip
