#pragma once

// The stack's tag-length-value encoding: a control byte (tag form in the top three bits, element type in
// the low five), the tag, then a little-endian value or a length and the bytes. Writer and reader work
// on a caller's buffer; the reader trusts nothing of its input: every length is checked against what is
// left before it is used, and no element is read past the end.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/Span.h"

namespace chip {
namespace TLV {

enum TLVType : int8_t {
    kTLVType_NotSpecified = -1,
    kTLVType_SignedInteger = 0x00,
    kTLVType_UnsignedInteger = 0x04,
    kTLVType_Boolean = 0x08,
    kTLVType_FloatingPointNumber = 0x0A,
    kTLVType_UTF8String = 0x0C,
    kTLVType_ByteString = 0x10,
    kTLVType_Null = 0x14,
    kTLVType_Structure = 0x15,
    kTLVType_Array = 0x16,
    kTLVType_List = 0x17,
};

constexpr bool TLVTypeIsContainer(TLVType type) {
    return type == kTLVType_Structure || type == kTLVType_Array || type == kTLVType_List;
}

// Profile ids are (vendor id << 16) | profile number; the common profile is 0.
inline constexpr uint32_t kCommonProfileId = 0;
inline constexpr uint32_t kProfileIdNotSpecified = 0xFFFFFFFFu;

class Tag {
public:
    enum class Kind : uint8_t { kAnonymous, kContext, kProfile };

    constexpr Tag() = default;

    constexpr Kind GetKind() const { return mKind; }
    constexpr uint32_t ProfileId() const { return mProfileId; }
    constexpr uint32_t Number() const { return mNumber; }

    friend constexpr bool operator==(const Tag& a, const Tag& b) {
        return a.mKind == b.mKind && a.mProfileId == b.mProfileId && a.mNumber == b.mNumber;
    }

private:
    constexpr Tag(Kind kind, uint32_t profileId, uint32_t number)
        : mKind(kind), mProfileId(profileId), mNumber(number) {}

    friend constexpr Tag ContextTag(uint8_t tagNum);
    friend constexpr Tag ProfileTag(uint32_t profileId, uint32_t tagNum);

    Kind mKind = Kind::kAnonymous;
    uint32_t mProfileId = kProfileIdNotSpecified;
    uint32_t mNumber = 0;
};

constexpr Tag AnonymousTag() {
    return Tag();
}
constexpr Tag ContextTag(uint8_t tagNum) {
    return Tag(Tag::Kind::kContext, kProfileIdNotSpecified, tagNum);
}
constexpr Tag ProfileTag(uint32_t profileId, uint32_t tagNum) {
    return Tag(Tag::Kind::kProfile, profileId, tagNum);
}
constexpr Tag ProfileTag(uint16_t vendorId, uint16_t profileNum, uint32_t tagNum) {
    return ProfileTag((static_cast<uint32_t>(vendorId) << 16) | profileNum, tagNum);
}
constexpr Tag CommonTag(uint32_t tagNum) {
    return ProfileTag(kCommonProfileId, tagNum);
}
constexpr bool IsContextTag(Tag tag) {
    return tag.GetKind() == Tag::Kind::kContext;
}
constexpr bool IsProfileTag(Tag tag) {
    return tag.GetKind() == Tag::Kind::kProfile;
}
constexpr uint32_t TagNumFromTag(Tag tag) {
    return tag.Number();
}

// Writes elements into a fixed buffer. An element is written whole or not at all: BUFFER_TOO_SMALL
// leaves the buffer as it was. Members of a structure need a tag, elements of an array none
// (INVALID_TLV_TAG otherwise).
class TLVWriter {
public:
    // Profile tags of this profile are written in the implicit form.
    uint32_t ImplicitProfileId = kProfileIdNotSpecified;

    void Init(uint8_t* buf, size_t maxLen);
    void Init(MutableByteSpan buf) { Init(buf.data(), buf.size()); }

    // Integers take the fewest bytes that hold the value.
    CHIP_ERROR Put(Tag tag, int64_t v);
    CHIP_ERROR Put(Tag tag, uint64_t v);
    CHIP_ERROR Put(Tag tag, int8_t v) { return Put(tag, static_cast<int64_t>(v)); }
    CHIP_ERROR Put(Tag tag, int16_t v) { return Put(tag, static_cast<int64_t>(v)); }
    CHIP_ERROR Put(Tag tag, int32_t v) { return Put(tag, static_cast<int64_t>(v)); }
    CHIP_ERROR Put(Tag tag, uint8_t v) { return Put(tag, static_cast<uint64_t>(v)); }
    CHIP_ERROR Put(Tag tag, uint16_t v) { return Put(tag, static_cast<uint64_t>(v)); }
    CHIP_ERROR Put(Tag tag, uint32_t v) { return Put(tag, static_cast<uint64_t>(v)); }
    CHIP_ERROR Put(Tag tag, float v);
    CHIP_ERROR Put(Tag tag, double v);
    CHIP_ERROR Put(Tag tag, ByteSpan data) { return PutBytes(tag, data.data(), data.size()); }
    CHIP_ERROR Put(Tag tag, CharSpan text) { return PutString(tag, text.data(), text.size()); }
    CHIP_ERROR PutBoolean(Tag tag, bool v);
    CHIP_ERROR PutBytes(Tag tag, const uint8_t* buf, size_t len);
    CHIP_ERROR PutString(Tag tag, const char* buf);
    CHIP_ERROR PutString(Tag tag, const char* buf, size_t len);
    CHIP_ERROR PutNull(Tag tag);

    // Opens a structure, array or list (else WRONG_TLV_TYPE); outerContainerType receives what
    // EndContainer needs to close it.
    CHIP_ERROR StartContainer(Tag tag, TLVType containerType, TLVType& outerContainerType);
    // INCORRECT_STATE when no container is open.
    CHIP_ERROR EndContainer(TLVType outerContainerType);
    // A whole container whose members are encoded already (members without the container's head and
    // end); written whole or not at all.
    CHIP_ERROR PutContainer(Tag tag, TLVType containerType, ByteSpan members);
    // TLV_CONTAINER_OPEN while a container is still open.
    CHIP_ERROR Finalize();

    size_t GetLengthWritten() const { return mLenWritten; }
    size_t GetRemainingFreeLength() const { return mMaxLen - mLenWritten; }
    // Keeps n bytes at the end out of reach (for what must close a message), and gives them back.
    // BUFFER_TOO_SMALL when fewer are free, or when more are given back than the buffer has.
    CHIP_ERROR ReserveBuffer(size_t n);
    CHIP_ERROR UnreserveBuffer(size_t n);

private:
    CHIP_ERROR WriteElement(uint8_t elementType, Tag tag, const uint8_t* value, size_t valueLen,
                            const uint8_t* data, size_t dataLen);
    CHIP_ERROR WriteFixed(uint8_t elementType, Tag tag, uint64_t bits, size_t len);
    CHIP_ERROR WriteString(uint8_t baseType, Tag tag, const void* data, size_t len);

    uint8_t* mBuf = nullptr;
    size_t mMaxLen = 0;
    size_t mLenWritten = 0;
    size_t mReserved = 0;
    TLVType mContainerType = kTLVType_NotSpecified;
};

// Walks the elements of a buffer one level at a time: Next moves to the next element of the current
// container (skipping the whole of a container that was not entered), EnterContainer and ExitContainer
// go down and up. END_OF_TLV at the end of a container (or of the data at the top level); a container
// whose end marker is missing gives TLV_UNDERRUN, malformed control bytes INVALID_TLV_ELEMENT.
class TLVReader {
public:
    // Implicit-form tags are read as tags of this profile (UNKNOWN_IMPLICIT_TLV_TAG while unset).
    uint32_t ImplicitProfileId = kProfileIdNotSpecified;

    void Init(const uint8_t* data, size_t dataLen);
    void Init(ByteSpan data) { Init(data.data(), data.size()); }

    CHIP_ERROR Next();
    // As Next, then UNEXPECTED_TLV_ELEMENT when the element has another tag (or type).
    CHIP_ERROR Next(Tag expectedTag);
    CHIP_ERROR Next(TLVType expectedType, Tag expectedTag);

    TLVType GetType() const;
    Tag GetTag() const { return mElemTag; }
    // The byte count of a string, 0 for other elements.
    uint32_t GetLength() const;

    // WRONG_TLV_TYPE for another element type; INVALID_INTEGER_VALUE for an integer outside the target.
    CHIP_ERROR Get(bool& v) const;
    CHIP_ERROR Get(int8_t& v) const;
    CHIP_ERROR Get(int16_t& v) const;
    CHIP_ERROR Get(int32_t& v) const;
    CHIP_ERROR Get(int64_t& v) const;
    CHIP_ERROR Get(uint8_t& v) const;
    CHIP_ERROR Get(uint16_t& v) const;
    CHIP_ERROR Get(uint32_t& v) const;
    CHIP_ERROR Get(uint64_t& v) const;
    // A double reads either width; a float only a 4-byte number.
    CHIP_ERROR Get(float& v) const;
    CHIP_ERROR Get(double& v) const;
    // Views into the reader's data, valid as long as it is.
    CHIP_ERROR Get(ByteSpan& v) const;
    CHIP_ERROR Get(CharSpan& v) const;
    // Copies; BUFFER_TOO_SMALL when the bytes (and for a string its terminator) do not fit.
    CHIP_ERROR GetBytes(uint8_t* buf, size_t bufSize) const;
    CHIP_ERROR GetString(char* buf, size_t bufSize) const;

    // The current element must be a container (else INCORRECT_STATE).
    CHIP_ERROR EnterContainer(TLVType& outerContainerType);
    // Skips what is left of the current container, its end marker included.
    CHIP_ERROR ExitContainer(TLVType outerContainerType);
    // No error when the current container has no element after the current one.
    CHIP_ERROR VerifyEndOfContainer();
    // Skips the current element (a container whole).
    CHIP_ERROR Skip();

    size_t GetLengthRead() const { return mReadPoint; }
    size_t GetRemainingLength() const { return mDataLen - mReadPoint; }
    TLVType GetContainerType() const { return mContainerType; }

private:
    CHIP_ERROR ReadElement();
    CHIP_ERROR SkipData();
    CHIP_ERROR SkipToEndOfContainer();
    CHIP_ERROR GetUnsigned(uint64_t& v, uint64_t max) const;
    CHIP_ERROR GetSigned(int64_t& v, int64_t min, int64_t max) const;

    const uint8_t* mData = nullptr;
    size_t mDataLen = 0;
    size_t mReadPoint = 0;
    // The current element: its control byte (0xFF before the first and after enter or exit), its tag,
    // and its value or, for a string, its length (its bytes start at mReadPoint).
    uint8_t mControlByte = 0xFF;
    Tag mElemTag;
    uint64_t mElemLenOrVal = 0;
    TLVType mContainerType = kTLVType_NotSpecified;
    // Set once the end marker of the current container is the next byte.
    bool mAtContainerEnd = false;
};

}  // namespace TLV
}  // namespace chip
