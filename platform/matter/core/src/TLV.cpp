#include "matter/TLV.h"

#include <string.h>

#include "matter/CodeUtils.h"

namespace chip {
namespace TLV {
namespace {

// Element types of the control byte's low five bits.
constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kInt8 = 0x00;
constexpr uint8_t kUInt8 = 0x04;
constexpr uint8_t kFalse = 0x08;
constexpr uint8_t kTrue = 0x09;
constexpr uint8_t kFloat32 = 0x0A;
constexpr uint8_t kFloat64 = 0x0B;
constexpr uint8_t kUTF8String1 = 0x0C;
constexpr uint8_t kByteString1 = 0x10;
constexpr uint8_t kNull = 0x14;
constexpr uint8_t kEndOfContainer = 0x18;
constexpr uint8_t kNoElement = 0xFF;

// Tag forms of the control byte's top three bits.
enum TagControl : uint8_t {
    kAnonymous = 0,
    kContextSpecific = 1,
    kCommonProfile2 = 2,
    kCommonProfile4 = 3,
    kImplicitProfile2 = 4,
    kImplicitProfile4 = 5,
    kFullyQualified6 = 6,
    kFullyQualified8 = 7,
};
constexpr uint8_t kTagLength[8] = {0, 1, 2, 4, 2, 4, 6, 8};

constexpr bool IsString(uint8_t type) {
    return type >= kUTF8String1 && type < kNull;
}
constexpr bool IsContainer(uint8_t type) {
    return type >= kTLVType_Structure && type <= kTLVType_List;
}

// The width of the value (integers, floats) or of the length field (strings).
constexpr size_t FieldLength(uint8_t type) {
    if (type < kFalse || IsString(type)) return size_t{1} << (type & 0x03);
    if (type == kFloat32) return 4;
    if (type == kFloat64) return 8;
    return 0;
}

void PutLE(uint8_t* out, uint64_t v, size_t len) {
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* in, size_t len) {
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
    return v;
}

// A tag's rule inside its container: members of a structure are named, elements of an array are not.
bool TagFitsContainer(Tag tag, TLVType container) {
    const bool anonymous = tag.GetKind() == Tag::Kind::kAnonymous;
    if (container == kTLVType_Structure) return !anonymous;
    if (container == kTLVType_Array) return anonymous;
    return true;
}

// The element header at data: control byte, tag and the value or length field.
struct Head {
    uint8_t control;
    Tag tag;
    uint64_t lenOrVal;
    size_t length;
};

CHIP_ERROR DecodeHead(const uint8_t* data, size_t available, TLVType container, uint32_t implicitProfileId,
                      Head& head) {
    VerifyOrReturnError(available >= 1, CHIP_ERROR_TLV_UNDERRUN);
    const uint8_t control = data[0];
    const uint8_t type = control & kTypeMask;
    const uint8_t tagControl = control >> 5;
    VerifyOrReturnError(type <= kEndOfContainer, CHIP_ERROR_INVALID_TLV_ELEMENT);
    VerifyOrReturnError(type != kEndOfContainer || tagControl == kAnonymous, CHIP_ERROR_INVALID_TLV_ELEMENT);

    const size_t tagLength = kTagLength[tagControl];
    const size_t fieldLength = FieldLength(type);
    VerifyOrReturnError(available - 1 >= tagLength + fieldLength, CHIP_ERROR_TLV_UNDERRUN);
    const uint8_t* tagBytes = data + 1;
    Tag tag;
    switch (tagControl) {
        case kAnonymous:
            break;
        case kContextSpecific:
            tag = ContextTag(tagBytes[0]);
            break;
        case kCommonProfile2:
        case kCommonProfile4:
            tag = CommonTag(static_cast<uint32_t>(GetLE(tagBytes, tagLength)));
            break;
        case kImplicitProfile2:
        case kImplicitProfile4:
            VerifyOrReturnError(implicitProfileId != kProfileIdNotSpecified,
                                CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG);
            tag = ProfileTag(implicitProfileId, static_cast<uint32_t>(GetLE(tagBytes, tagLength)));
            break;
        default: {
            const uint16_t vendor = static_cast<uint16_t>(GetLE(tagBytes, 2));
            const uint16_t profile = static_cast<uint16_t>(GetLE(tagBytes + 2, 2));
            tag = ProfileTag(vendor, profile, static_cast<uint32_t>(GetLE(tagBytes + 4, tagLength - 4)));
            break;
        }
    }
    if (type != kEndOfContainer) {
        VerifyOrReturnError(TagFitsContainer(tag, container), CHIP_ERROR_INVALID_TLV_TAG);
    }
    head.control = control;
    head.tag = tag;
    head.lenOrVal = GetLE(tagBytes + tagLength, fieldLength);
    head.length = 1 + tagLength + fieldLength;
    if (IsString(type)) {
        VerifyOrReturnError(head.lenOrVal <= available - head.length, CHIP_ERROR_TLV_UNDERRUN);
    }
    return CHIP_NO_ERROR;
}

}  // namespace

// ---- Writer ----

void TLVWriter::Init(uint8_t* buf, size_t maxLen) {
    mBuf = buf;
    mMaxLen = buf != nullptr ? maxLen : 0;
    mLenWritten = 0;
    mReserved = 0;
    mContainerType = kTLVType_NotSpecified;
}

CHIP_ERROR TLVWriter::ReserveBuffer(size_t n) {
    VerifyOrReturnError(n <= mMaxLen - mLenWritten, CHIP_ERROR_BUFFER_TOO_SMALL);
    mMaxLen -= n;
    mReserved += n;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::UnreserveBuffer(size_t n) {
    VerifyOrReturnError(n <= mReserved, CHIP_ERROR_BUFFER_TOO_SMALL);
    mMaxLen += n;
    mReserved -= n;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::WriteElement(uint8_t elementType, Tag tag, const uint8_t* value, size_t valueLen,
                                   const uint8_t* data, size_t dataLen) {
    VerifyOrReturnError(elementType == kEndOfContainer || TagFitsContainer(tag, mContainerType),
                        CHIP_ERROR_INVALID_TLV_TAG);
    uint8_t head[1 + 8];
    size_t tagLength = 0;
    uint8_t tagControl = kAnonymous;
    switch (tag.GetKind()) {
        case Tag::Kind::kAnonymous:
            break;
        case Tag::Kind::kContext:
            tagControl = kContextSpecific;
            tagLength = 1;
            PutLE(head + 1, tag.Number(), 1);
            break;
        case Tag::Kind::kProfile: {
            const bool wide = tag.Number() > 0xFFFF;
            if (tag.ProfileId() == kCommonProfileId || tag.ProfileId() == ImplicitProfileId) {
                const bool common = tag.ProfileId() == kCommonProfileId;
                tagControl = common ? (wide ? kCommonProfile4 : kCommonProfile2)
                                    : (wide ? kImplicitProfile4 : kImplicitProfile2);
                tagLength = wide ? 4 : 2;
                PutLE(head + 1, tag.Number(), tagLength);
            } else {
                tagControl = wide ? kFullyQualified8 : kFullyQualified6;
                tagLength = wide ? 8 : 6;
                PutLE(head + 1, tag.ProfileId() >> 16, 2);
                PutLE(head + 3, tag.ProfileId() & 0xFFFF, 2);
                PutLE(head + 5, tag.Number(), tagLength - 4);
            }
            break;
        }
    }
    head[0] = static_cast<uint8_t>(tagControl << 5 | elementType);
    const size_t headLength = 1 + tagLength;
    const size_t room = mMaxLen - mLenWritten;
    // Compared piece by piece so that a huge dataLen cannot wrap the sum.
    VerifyOrReturnError(dataLen <= room && headLength + valueLen <= room - dataLen,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t* out = mBuf + mLenWritten;
    memcpy(out, head, headLength);
    if (valueLen != 0) memcpy(out + headLength, value, valueLen);
    if (dataLen != 0) memcpy(out + headLength + valueLen, data, dataLen);
    mLenWritten += headLength + valueLen + dataLen;
    return CHIP_NO_ERROR;
}

namespace {

// The fewest of 1, 2, 4 or 8 bytes that hold the value, as the element type's low two bits.
uint8_t UnsignedWidth(uint64_t v) {
    return v <= UINT8_MAX ? 0 : v <= UINT16_MAX ? 1 : v <= UINT32_MAX ? 2 : 3;
}

uint8_t SignedWidth(int64_t v) {
    if (v >= INT8_MIN && v <= INT8_MAX) return 0;
    if (v >= INT16_MIN && v <= INT16_MAX) return 1;
    return v >= INT32_MIN && v <= INT32_MAX ? 2 : 3;
}

}  // namespace

CHIP_ERROR TLVWriter::WriteFixed(uint8_t elementType, Tag tag, uint64_t bits, size_t len) {
    uint8_t value[8];
    PutLE(value, bits, len);
    return WriteElement(elementType, tag, value, len, nullptr, 0);
}

CHIP_ERROR TLVWriter::WriteString(uint8_t baseType, Tag tag, const void* data, size_t len) {
    VerifyOrReturnError(data != nullptr || len == 0, CHIP_ERROR_INVALID_ARGUMENT);
    const uint8_t width = UnsignedWidth(len);
    uint8_t field[8];
    PutLE(field, len, size_t{1} << width);
    return WriteElement(baseType + width, tag, field, size_t{1} << width, static_cast<const uint8_t*>(data),
                        len);
}

CHIP_ERROR TLVWriter::Put(Tag tag, int64_t v) {
    const uint8_t width = SignedWidth(v);
    return WriteFixed(kInt8 + width, tag, static_cast<uint64_t>(v), size_t{1} << width);
}

CHIP_ERROR TLVWriter::Put(Tag tag, uint64_t v) {
    const uint8_t width = UnsignedWidth(v);
    return WriteFixed(kUInt8 + width, tag, v, size_t{1} << width);
}

CHIP_ERROR TLVWriter::Put(Tag tag, float v) {
    uint32_t bits;
    memcpy(&bits, &v, sizeof(bits));
    return WriteFixed(kFloat32, tag, bits, sizeof(bits));
}

CHIP_ERROR TLVWriter::Put(Tag tag, double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof(bits));
    return WriteFixed(kFloat64, tag, bits, sizeof(bits));
}

CHIP_ERROR TLVWriter::PutBoolean(Tag tag, bool v) {
    return WriteElement(v ? kTrue : kFalse, tag, nullptr, 0, nullptr, 0);
}

CHIP_ERROR TLVWriter::PutNull(Tag tag) {
    return WriteElement(kNull, tag, nullptr, 0, nullptr, 0);
}

CHIP_ERROR TLVWriter::PutBytes(Tag tag, const uint8_t* buf, size_t len) {
    return WriteString(kByteString1, tag, buf, len);
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* buf) {
    VerifyOrReturnError(buf != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return WriteString(kUTF8String1, tag, buf, strlen(buf));
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* buf, size_t len) {
    return WriteString(kUTF8String1, tag, buf, len);
}

CHIP_ERROR TLVWriter::StartContainer(Tag tag, TLVType containerType, TLVType& outerContainerType) {
    VerifyOrReturnError(TLVTypeIsContainer(containerType), CHIP_ERROR_WRONG_TLV_TYPE);
    ReturnErrorOnFailure(WriteElement(static_cast<uint8_t>(containerType), tag, nullptr, 0, nullptr, 0));
    outerContainerType = mContainerType;
    mContainerType = containerType;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::EndContainer(TLVType outerContainerType) {
    VerifyOrReturnError(mContainerType != kTLVType_NotSpecified, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(WriteElement(kEndOfContainer, AnonymousTag(), nullptr, 0, nullptr, 0));
    mContainerType = outerContainerType;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::PutContainer(Tag tag, TLVType containerType, ByteSpan members) {
    const TLVWriter checkpoint = *this;
    TLVType outer;
    CHIP_ERROR err = StartContainer(tag, containerType, outer);
    if (err.IsSuccess() && members.size() > GetRemainingFreeLength()) err = CHIP_ERROR_BUFFER_TOO_SMALL;
    if (err.IsSuccess() && !members.empty()) {
        memcpy(mBuf + mLenWritten, members.data(), members.size());
        mLenWritten += members.size();
    }
    if (err.IsSuccess()) err = EndContainer(outer);
    if (!err.IsSuccess()) *this = checkpoint;
    return err;
}

CHIP_ERROR TLVWriter::Finalize() {
    VerifyOrReturnError(mContainerType == kTLVType_NotSpecified, CHIP_ERROR_TLV_CONTAINER_OPEN);
    return CHIP_NO_ERROR;
}

// ---- Reader ----

void TLVReader::Init(const uint8_t* data, size_t dataLen) {
    mData = data;
    mDataLen = data != nullptr ? dataLen : 0;
    mReadPoint = 0;
    mControlByte = kNoElement;
    mElemTag = AnonymousTag();
    mElemLenOrVal = 0;
    mContainerType = kTLVType_NotSpecified;
    mAtContainerEnd = false;
}

CHIP_ERROR TLVReader::ReadElement() {
    if (mReadPoint == mDataLen) {
        // Only the top level may end with the data; a container must be closed by its marker.
        return mContainerType == kTLVType_NotSpecified ? CHIP_ERROR_END_OF_TLV : CHIP_ERROR_TLV_UNDERRUN;
    }
    Head head;
    ReturnErrorOnFailure(
        DecodeHead(mData + mReadPoint, mDataLen - mReadPoint, mContainerType, ImplicitProfileId, head));
    if ((head.control & kTypeMask) == kEndOfContainer) {
        VerifyOrReturnError(mContainerType != kTLVType_NotSpecified, CHIP_ERROR_INVALID_TLV_ELEMENT);
        mAtContainerEnd = true;
        return CHIP_ERROR_END_OF_TLV;
    }
    mControlByte = head.control;
    mElemTag = head.tag;
    mElemLenOrVal = head.lenOrVal;
    mReadPoint += head.length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::SkipToEndOfContainer() {
    // Iterative, so nesting in the input costs no stack; tags inside are not held to their container's
    // rule, since nothing of them is read.
    size_t depth = 1;
    size_t at = mReadPoint;
    while (depth > 0) {
        VerifyOrReturnError(at < mDataLen, CHIP_ERROR_TLV_UNDERRUN);
        Head head;
        ReturnErrorOnFailure(DecodeHead(mData + at, mDataLen - at, kTLVType_List, ImplicitProfileId, head));
        const uint8_t type = head.control & kTypeMask;
        at += head.length;
        if (IsString(type)) at += static_cast<size_t>(head.lenOrVal);
        if (IsContainer(type)) ++depth;
        if (type == kEndOfContainer) --depth;
    }
    mReadPoint = at;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::SkipData() {
    if (mControlByte == kNoElement) return CHIP_NO_ERROR;
    const uint8_t type = mControlByte & kTypeMask;
    if (IsString(type)) {
        mReadPoint += static_cast<size_t>(mElemLenOrVal);
    } else if (IsContainer(type)) {
        ReturnErrorOnFailure(SkipToEndOfContainer());
    }
    mControlByte = kNoElement;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next() {
    ReturnErrorOnFailure(SkipData());
    if (mAtContainerEnd) return CHIP_ERROR_END_OF_TLV;
    return ReadElement();
}

CHIP_ERROR TLVReader::Next(Tag expectedTag) {
    ReturnErrorOnFailure(Next());
    VerifyOrReturnError(mElemTag == expectedTag, CHIP_ERROR_UNEXPECTED_TLV_ELEMENT);
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Next(TLVType expectedType, Tag expectedTag) {
    ReturnErrorOnFailure(Next(expectedTag));
    VerifyOrReturnError(GetType() == expectedType, CHIP_ERROR_WRONG_TLV_TYPE);
    return CHIP_NO_ERROR;
}

TLVType TLVReader::GetType() const {
    if (mControlByte == kNoElement) return kTLVType_NotSpecified;
    const uint8_t type = mControlByte & kTypeMask;
    if (type < kUInt8) return kTLVType_SignedInteger;
    if (type < kFalse) return kTLVType_UnsignedInteger;
    if (type <= kTrue) return kTLVType_Boolean;
    if (type <= kFloat64) return kTLVType_FloatingPointNumber;
    if (type < kByteString1) return kTLVType_UTF8String;
    if (type < kNull) return kTLVType_ByteString;
    return static_cast<TLVType>(type);
}

uint32_t TLVReader::GetLength() const {
    if (mControlByte == kNoElement || !IsString(mControlByte & kTypeMask)) return 0;
    return static_cast<uint32_t>(mElemLenOrVal);
}

CHIP_ERROR TLVReader::Get(bool& v) const {
    VerifyOrReturnError(GetType() == kTLVType_Boolean, CHIP_ERROR_WRONG_TLV_TYPE);
    v = (mControlByte & kTypeMask) == kTrue;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetSigned(int64_t& v, int64_t min, int64_t max) const {
    VerifyOrReturnError(GetType() == kTLVType_SignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
    const unsigned bits = 8u << (mControlByte & 0x03);
    uint64_t raw = mElemLenOrVal;
    if (bits < 64 && (raw >> (bits - 1)) != 0) raw |= ~uint64_t{0} << bits;
    const int64_t value = static_cast<int64_t>(raw);
    VerifyOrReturnError(value >= min && value <= max, CHIP_ERROR_INVALID_INTEGER_VALUE);
    v = value;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetUnsigned(uint64_t& v, uint64_t max) const {
    VerifyOrReturnError(GetType() == kTLVType_UnsignedInteger, CHIP_ERROR_WRONG_TLV_TYPE);
    VerifyOrReturnError(mElemLenOrVal <= max, CHIP_ERROR_INVALID_INTEGER_VALUE);
    v = mElemLenOrVal;
    return CHIP_NO_ERROR;
}

namespace {

template <typename T, typename Wide, typename Getter>
CHIP_ERROR GetNarrow(T& v, Getter getter) {
    Wide wide;
    ReturnErrorOnFailure(getter(wide));
    v = static_cast<T>(wide);
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR TLVReader::Get(int8_t& v) const {
    return GetNarrow<int8_t, int64_t>(v, [this](int64_t& w) { return GetSigned(w, INT8_MIN, INT8_MAX); });
}
CHIP_ERROR TLVReader::Get(int16_t& v) const {
    return GetNarrow<int16_t, int64_t>(v, [this](int64_t& w) { return GetSigned(w, INT16_MIN, INT16_MAX); });
}
CHIP_ERROR TLVReader::Get(int32_t& v) const {
    return GetNarrow<int32_t, int64_t>(v, [this](int64_t& w) { return GetSigned(w, INT32_MIN, INT32_MAX); });
}
CHIP_ERROR TLVReader::Get(int64_t& v) const {
    return GetSigned(v, INT64_MIN, INT64_MAX);
}
CHIP_ERROR TLVReader::Get(uint8_t& v) const {
    return GetNarrow<uint8_t, uint64_t>(v, [this](uint64_t& w) { return GetUnsigned(w, UINT8_MAX); });
}
CHIP_ERROR TLVReader::Get(uint16_t& v) const {
    return GetNarrow<uint16_t, uint64_t>(v, [this](uint64_t& w) { return GetUnsigned(w, UINT16_MAX); });
}
CHIP_ERROR TLVReader::Get(uint32_t& v) const {
    return GetNarrow<uint32_t, uint64_t>(v, [this](uint64_t& w) { return GetUnsigned(w, UINT32_MAX); });
}
CHIP_ERROR TLVReader::Get(uint64_t& v) const {
    return GetUnsigned(v, UINT64_MAX);
}

CHIP_ERROR TLVReader::Get(float& v) const {
    VerifyOrReturnError(mControlByte != kNoElement && (mControlByte & kTypeMask) == kFloat32,
                        CHIP_ERROR_WRONG_TLV_TYPE);
    const uint32_t bits = static_cast<uint32_t>(mElemLenOrVal);
    memcpy(&v, &bits, sizeof(v));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(double& v) const {
    VerifyOrReturnError(GetType() == kTLVType_FloatingPointNumber, CHIP_ERROR_WRONG_TLV_TYPE);
    if ((mControlByte & kTypeMask) == kFloat32) {
        float narrow;
        ReturnErrorOnFailure(Get(narrow));
        v = narrow;
        return CHIP_NO_ERROR;
    }
    memcpy(&v, &mElemLenOrVal, sizeof(v));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(ByteSpan& v) const {
    VerifyOrReturnError(GetType() == kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    v = ByteSpan(mData + mReadPoint, static_cast<size_t>(mElemLenOrVal));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(CharSpan& v) const {
    VerifyOrReturnError(GetType() == kTLVType_UTF8String, CHIP_ERROR_WRONG_TLV_TYPE);
    v = CharSpan(reinterpret_cast<const char*>(mData + mReadPoint), static_cast<size_t>(mElemLenOrVal));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetBytes(uint8_t* buf, size_t bufSize) const {
    VerifyOrReturnError(GetType() == kTLVType_ByteString || GetType() == kTLVType_UTF8String,
                        CHIP_ERROR_WRONG_TLV_TYPE);
    VerifyOrReturnError(mElemLenOrVal <= bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    if (mElemLenOrVal != 0) memcpy(buf, mData + mReadPoint, static_cast<size_t>(mElemLenOrVal));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetString(char* buf, size_t bufSize) const {
    VerifyOrReturnError(GetType() == kTLVType_ByteString || GetType() == kTLVType_UTF8String,
                        CHIP_ERROR_WRONG_TLV_TYPE);
    VerifyOrReturnError(bufSize != 0 && mElemLenOrVal <= bufSize - 1, CHIP_ERROR_BUFFER_TOO_SMALL);
    const size_t len = static_cast<size_t>(mElemLenOrVal);
    if (len != 0) memcpy(buf, mData + mReadPoint, len);
    buf[len] = '\0';
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::EnterContainer(TLVType& outerContainerType) {
    VerifyOrReturnError(mControlByte != kNoElement && IsContainer(mControlByte & kTypeMask),
                        CHIP_ERROR_INCORRECT_STATE);
    outerContainerType = mContainerType;
    mContainerType = static_cast<TLVType>(mControlByte & kTypeMask);
    mControlByte = kNoElement;
    mAtContainerEnd = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::ExitContainer(TLVType outerContainerType) {
    VerifyOrReturnError(mContainerType != kTLVType_NotSpecified, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(SkipData());
    ReturnErrorOnFailure(SkipToEndOfContainer());
    mContainerType = outerContainerType;
    mAtContainerEnd = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::VerifyEndOfContainer() {
    const CHIP_ERROR err = Next();
    if (err == CHIP_ERROR_END_OF_TLV) return CHIP_NO_ERROR;
    return err.IsSuccess() ? CHIP_ERROR_UNEXPECTED_TLV_ELEMENT : err;
}

CHIP_ERROR TLVReader::Skip() {
    return SkipData();
}

}  // namespace TLV
}  // namespace chip
