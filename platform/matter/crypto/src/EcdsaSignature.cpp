#include <string.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"

namespace chip {
namespace Crypto {
namespace {

constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerInteger = 0x02;

// One DER tag and its length at *at; the value must lie within the input. Short form below 128, the
// one-byte long form from 128 to 255 (as large curves need): anything else is not DER.
CHIP_ERROR ReadDerHeader(const ByteSpan& in, size_t& at, uint8_t tag, size_t& length) {
    VerifyOrReturnError(in.size() - at >= 2 && in[at] == tag, CHIP_ERROR_INVALID_ARGUMENT);
    length = in[at + 1];
    at += 2;
    if (length == 0x81) {
        VerifyOrReturnError(at < in.size() && in[at] >= 0x80, CHIP_ERROR_INVALID_ARGUMENT);
        length = in[at++];
    } else {
        VerifyOrReturnError(length < 0x80, CHIP_ERROR_INVALID_ARGUMENT);
    }
    VerifyOrReturnError(length <= in.size() - at, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

// A positive, minimally encoded INTEGER, right-aligned into out (fe_length bytes, zero-padded).
CHIP_ERROR ReadDerUnsigned(const ByteSpan& in, size_t& at, size_t fe_length, uint8_t* out) {
    size_t length;
    ReturnErrorOnFailure(ReadDerHeader(in, at, kDerInteger, length));
    VerifyOrReturnError(length >= 1, CHIP_ERROR_INVALID_ARGUMENT);
    const uint8_t* value = in.data() + at;
    at += length;
    VerifyOrReturnError((value[0] & 0x80) == 0, CHIP_ERROR_INVALID_ARGUMENT);
    if (value[0] == 0 && length > 1) {
        // The zero byte only keeps a high bit from reading as a sign.
        VerifyOrReturnError((value[1] & 0x80) != 0, CHIP_ERROR_INVALID_ARGUMENT);
        ++value;
        --length;
    }
    VerifyOrReturnError(length <= fe_length, CHIP_ERROR_INVALID_ARGUMENT);
    memset(out, 0, fe_length - length);
    memcpy(out + fe_length - length, value, length);
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length_bytes, const ByteSpan& asn1_sig,
                                   MutableByteSpan& out_raw_sig) {
    VerifyOrReturnError(fe_length_bytes > 0 && asn1_sig.data() != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_raw_sig.size() / 2 >= fe_length_bytes, CHIP_ERROR_BUFFER_TOO_SMALL);
    size_t at = 0;
    size_t length;
    ReturnErrorOnFailure(ReadDerHeader(asn1_sig, at, kDerSequence, length));
    VerifyOrReturnError(at + length == asn1_sig.size(), CHIP_ERROR_INVALID_ARGUMENT);
    // Both values are decoded before out changes, so a refused signature leaves it as it was.
    uint8_t raw[2 * 66];
    VerifyOrReturnError(fe_length_bytes <= sizeof(raw) / 2, CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(ReadDerUnsigned(asn1_sig, at, fe_length_bytes, raw));
    ReturnErrorOnFailure(ReadDerUnsigned(asn1_sig, at, fe_length_bytes, raw + fe_length_bytes));
    VerifyOrReturnError(at == asn1_sig.size(), CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(out_raw_sig.data(), raw, 2 * fe_length_bytes);
    out_raw_sig.reduce_size(2 * fe_length_bytes);
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
