// DER ECDSA signatures to raw r||s: short values padded, sign-guard bytes dropped, and everything that
// is not strict DER for the curve's size refused with the output untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "matter/CHIPCryptoPAL.h"

namespace {

using chip::ByteSpan;
using chip::MutableByteSpan;
using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes tagged(uint8_t tag, const Bytes& value) {
    Bytes out;
    out.push_back(tag);
    out.push_back(static_cast<uint8_t>(value.size()));
    for (uint8_t byte : value) out.push_back(byte);
    return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    for (uint8_t byte : b) out.push_back(byte);
    return out;
}

Bytes der_integer(const Bytes& value) {
    return tagged(0x02, value);
}

Bytes der_signature(const Bytes& r, const Bytes& s) {
    Bytes body = der_integer(r);
    for (uint8_t byte : der_integer(s)) body.push_back(byte);
    return tagged(0x30, body);
}

const Bytes kHigh(32, 0xA5);  // high bit set: DER needs a zero byte before it
const Bytes kLow = hex("1122334455667788990011223344556677889900112233445566778899001122");

TEST(EcdsaAsn1SignatureToRaw, ValuesArePaddedAndStrippedToTheFieldSize) {
    Bytes guarded = {0x00};
    guarded.insert(guarded.end(), kHigh.begin(), kHigh.end());
    const struct {
        Bytes der;
        Bytes raw;
    } kCases[] = {
        {der_signature(kLow, kLow),
         [] {
             Bytes raw = kLow;
             raw.insert(raw.end(), kLow.begin(), kLow.end());
             return raw;
         }()},
        {der_signature(guarded, guarded),
         [] {
             Bytes raw(64, 0xA5);
             return raw;
         }()},
        {der_signature(hex("7f"), hex("00")),
         [] {
             Bytes raw(64, 0);
             raw[31] = 0x7f;
             return raw;
         }()},
    };
    for (const auto& c : kCases) {
        uint8_t out[80] = {};
        MutableByteSpan span(out, sizeof(out));
        ASSERT_EQ(CHIP_NO_ERROR,
                  chip::Crypto::EcdsaAsn1SignatureToRaw(32, ByteSpan(c.der.data(), c.der.size()), span));
        EXPECT_EQ(c.raw, Bytes(span.begin(), span.end()));
    }
}

TEST(EcdsaAsn1SignatureToRaw, RefusesWhatIsNotStrictDer) {
    const Bytes good = der_signature(kLow, kLow);
    const struct {
        const char* name;
        Bytes der;
    } kCases[] = {
        {"trailing byte",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
        {"cut short", Bytes(good.begin(), good.end() - 1)},
        {"not a sequence",
         [&] {
             Bytes b = good;
             b[0] = 0x31;
             return b;
         }()},
        {"sequence length past the end",
         [&] {
             Bytes b = good;
             b[1] = 0x7f;
             return b;
         }()},
        {"one integer only", tagged(0x30, der_integer(kLow))},
        {"negative r", der_signature(kHigh, kLow)},
        {"needless zero byte", der_signature(hex("0011"), kLow)},
        {"value longer than the field", der_signature(kLow, concat({0x01}, kLow))},
        {"empty integer", der_signature(Bytes(), kLow)},
        {"long-form length of a short sequence", concat({0x30, 0x81}, Bytes(good.begin() + 1, good.end()))},
        {"empty", Bytes()},
    };
    for (const auto& c : kCases) {
        uint8_t out[64];
        memset(out, 0xEE, sizeof(out));
        MutableByteSpan span(out, sizeof(out));
        const uint8_t empty = 0;
        const ByteSpan der = c.der.empty() ? ByteSpan(&empty, 0) : ByteSpan(c.der.data(), c.der.size());
        EXPECT_EQ(CHIP_ERROR_INVALID_ARGUMENT, chip::Crypto::EcdsaAsn1SignatureToRaw(32, der, span))
            << c.name;
        EXPECT_EQ(64u, span.size()) << c.name;
        EXPECT_EQ(Bytes(64, 0xEE), Bytes(out, out + 64)) << c.name;
    }
}

TEST(EcdsaAsn1SignatureToRaw, NeedsRoomForBothValues) {
    const Bytes der = der_signature(kLow, kLow);
    uint8_t out[63];
    MutableByteSpan span(out, sizeof(out));
    EXPECT_EQ(CHIP_ERROR_BUFFER_TOO_SMALL,
              chip::Crypto::EcdsaAsn1SignatureToRaw(32, ByteSpan(der.data(), der.size()), span));
    EXPECT_EQ(63u, span.size());
}

}  // namespace
