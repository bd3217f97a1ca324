// The TLV codec: the published encoding examples byte for byte in both directions, every element width
// and tag form through a round trip, the reader's refusals of malformed input, and the writer's limits.
#include "matter/TLV.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "matter/CodeUtils.h"

namespace chip {
inline void PrintTo(const ChipError& error, std::ostream* os) {
    *os << "0x" << std::hex << error.AsInteger();
}
}  // namespace chip

namespace {

using namespace chip;
using namespace chip::TLV;
using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes write(const std::function<CHIP_ERROR(TLVWriter&)>& fill, size_t capacity = 256) {
    Bytes buf(capacity);
    TLVWriter writer;
    writer.Init(buf.data(), buf.size());
    EXPECT_EQ(CHIP_NO_ERROR, fill(writer));
    EXPECT_EQ(CHIP_NO_ERROR, writer.Finalize());
    buf.resize(writer.GetLengthWritten());
    return buf;
}

// The reader's current element read as T and written again under tag.
template <typename T>
CHIP_ERROR copy_as(TLVReader& reader, TLVWriter& writer, Tag tag) {
    T v;
    ReturnErrorOnFailure(reader.Get(v));
    return writer.Put(tag, v);
}

// Copies the reader's current element when it is not a container. Kept out of copy_container, whose
// frame is on the stack once per level of nesting (thousands in the malformed cases): the locals of
// every case would be in each of those frames where nothing merges them (no optimisation, sanitizers).
__attribute__((noinline)) CHIP_ERROR copy_scalar(TLVReader& reader, TLVWriter& writer, Tag tag) {
    switch (reader.GetType()) {
        case kTLVType_SignedInteger:
            return copy_as<int64_t>(reader, writer, tag);
        case kTLVType_UnsignedInteger:
            return copy_as<uint64_t>(reader, writer, tag);
        case kTLVType_Boolean: {
            bool v;
            ReturnErrorOnFailure(reader.Get(v));
            return writer.PutBoolean(tag, v);
        }
        case kTLVType_FloatingPointNumber: {
            float f;
            if (reader.Get(f) == CHIP_NO_ERROR) {
                return writer.Put(tag, f);
            }
            return copy_as<double>(reader, writer, tag);
        }
        case kTLVType_UTF8String:
            return copy_as<CharSpan>(reader, writer, tag);
        case kTLVType_ByteString:
            return copy_as<ByteSpan>(reader, writer, tag);
        case kTLVType_Null:
            return writer.PutNull(tag);
        default:
            return CHIP_ERROR_WRONG_TLV_TYPE;
    }
}

// Reads every element of the current container and writes it again; the first error that is not the
// container's end is returned.
CHIP_ERROR copy_container(TLVReader& reader, TLVWriter& writer) {
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
        const Tag tag = reader.GetTag();
        const TLVType type = reader.GetType();
        if (!TLVTypeIsContainer(type)) {
            ReturnErrorOnFailure(copy_scalar(reader, writer, tag));
            continue;
        }
        TLVType outerReader, outerWriter;
        ReturnErrorOnFailure(writer.StartContainer(tag, type, outerWriter));
        ReturnErrorOnFailure(reader.EnterContainer(outerReader));
        ReturnErrorOnFailure(copy_container(reader, writer));
        ReturnErrorOnFailure(reader.ExitContainer(outerReader));
        ReturnErrorOnFailure(writer.EndContainer(outerWriter));
    }
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

CHIP_ERROR reencode(const Bytes& in, Bytes& out, uint32_t implicitProfile = kProfileIdNotSpecified) {
    TLVReader reader;
    reader.Init(in.data(), in.size());
    reader.ImplicitProfileId = implicitProfile;
    out.assign(in.size() + 16, 0);
    TLVWriter writer;
    writer.Init(out.data(), out.size());
    writer.ImplicitProfileId = implicitProfile;
    ReturnErrorOnFailure(copy_container(reader, writer));
    out.resize(writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

constexpr uint32_t kTestProfile = 0xFFF1DEED;  // vendor 0xFFF1, profile 0xDEED

struct Example {
    const char* name;
    const char* encoded;
    std::function<CHIP_ERROR(TLVWriter&)> fill;
};

CHIP_ERROR put_struct(TLVWriter& w, Tag tag, TLVType type,
                      const std::function<CHIP_ERROR(TLVWriter&)>& members) {
    TLVType outer;
    ReturnErrorOnFailure(w.StartContainer(tag, type, outer));
    ReturnErrorOnFailure(members(w));
    return w.EndContainer(outer);
}

const Example kExamples[] = {
    {"False", "08", [](TLVWriter& w) { return w.PutBoolean(AnonymousTag(), false); }},
    {"True", "09", [](TLVWriter& w) { return w.PutBoolean(AnonymousTag(), true); }},
    {"Int8Positive", "00 2a", [](TLVWriter& w) { return w.Put(AnonymousTag(), int8_t{42}); }},
    {"Int8Negative", "00 ef", [](TLVWriter& w) { return w.Put(AnonymousTag(), int8_t{-17}); }},
    {"UInt8", "04 2a", [](TLVWriter& w) { return w.Put(AnonymousTag(), uint8_t{42}); }},
    {"Int16", "01 a6 01", [](TLVWriter& w) { return w.Put(AnonymousTag(), int16_t{422}); }},
    {"Int32", "02 f0 67 fd ff", [](TLVWriter& w) { return w.Put(AnonymousTag(), int32_t{-170000}); }},
    {"Int64", "03 00 90 2f 50 09 00 00 00",
     [](TLVWriter& w) { return w.Put(AnonymousTag(), int64_t{40000000000}); }},
    {"Utf8", "0c 06 48 65 6c 6c 6f 21", [](TLVWriter& w) { return w.PutString(AnonymousTag(), "Hello!"); }},
    {"Utf8NonAscii", "0c 07 54 73 63 68 c3 bc 73",
     [](TLVWriter& w) { return w.PutString(AnonymousTag(), "Tsch\xc3\xbcs"); }},
    {"Octets", "10 05 00 01 02 03 04",
     [](TLVWriter& w) {
         const uint8_t octets[] = {0, 1, 2, 3, 4};
         return w.PutBytes(AnonymousTag(), octets, sizeof(octets));
     }},
    {"Null", "14", [](TLVWriter& w) { return w.PutNull(AnonymousTag()); }},
    {"FloatZero", "0a 00 00 00 00", [](TLVWriter& w) { return w.Put(AnonymousTag(), 0.0f); }},
    {"FloatThird", "0a ab aa aa 3e", [](TLVWriter& w) { return w.Put(AnonymousTag(), 1.0f / 3.0f); }},
    {"Float17_9", "0a 33 33 8f 41", [](TLVWriter& w) { return w.Put(AnonymousTag(), 17.9f); }},
    {"FloatInfinity", "0a 00 00 80 7f",
     [](TLVWriter& w) { return w.Put(AnonymousTag(), std::numeric_limits<float>::infinity()); }},
    {"FloatMinusInfinity", "0a 00 00 80 ff",
     [](TLVWriter& w) { return w.Put(AnonymousTag(), -std::numeric_limits<float>::infinity()); }},
    {"DoubleZero", "0b 00 00 00 00 00 00 00 00", [](TLVWriter& w) { return w.Put(AnonymousTag(), 0.0); }},
    {"DoubleThird", "0b 55 55 55 55 55 55 d5 3f",
     [](TLVWriter& w) { return w.Put(AnonymousTag(), 1.0 / 3.0); }},
    {"Double17_9", "0b 66 66 66 66 66 e6 31 40", [](TLVWriter& w) { return w.Put(AnonymousTag(), 17.9); }},
    {"DoubleInfinity", "0b 00 00 00 00 00 00 f0 7f",
     [](TLVWriter& w) { return w.Put(AnonymousTag(), std::numeric_limits<double>::infinity()); }},
    {"DoubleMinusInfinity", "0b 00 00 00 00 00 00 f0 ff",
     [](TLVWriter& w) { return w.Put(AnonymousTag(), -std::numeric_limits<double>::infinity()); }},
    {"EmptyStructure", "15 18",
     [](TLVWriter& w) {
         return put_struct(w, AnonymousTag(), kTLVType_Structure, [](TLVWriter&) { return CHIP_NO_ERROR; });
     }},
    {"EmptyArray", "16 18",
     [](TLVWriter& w) {
         return put_struct(w, AnonymousTag(), kTLVType_Array, [](TLVWriter&) { return CHIP_NO_ERROR; });
     }},
    {"EmptyList", "17 18",
     [](TLVWriter& w) {
         return put_struct(w, AnonymousTag(), kTLVType_List, [](TLVWriter&) { return CHIP_NO_ERROR; });
     }},
    {"StructureOfContextTags", "15 20 00 2a 20 01 ef 18",
     [](TLVWriter& w) {
         return put_struct(w, AnonymousTag(), kTLVType_Structure, [](TLVWriter& m) {
             ReturnErrorOnFailure(m.Put(ContextTag(0), int8_t{42}));
             return m.Put(ContextTag(1), int8_t{-17});
         });
     }},
    {"ArrayOfInts", "16 00 00 00 01 00 02 00 03 00 04 18",
     [](TLVWriter& w) {
         return put_struct(w, AnonymousTag(), kTLVType_Array, [](TLVWriter& m) {
             for (int8_t i = 0; i < 5; ++i) ReturnErrorOnFailure(m.Put(AnonymousTag(), i));
             return CHIP_NO_ERROR;
         });
     }},
    {"ListOfMixedTags", "17 00 01 20 00 2a 00 02 00 03 20 00 ef 18",
     [](TLVWriter& w) {
         return put_struct(w, AnonymousTag(), kTLVType_List, [](TLVWriter& m) {
             ReturnErrorOnFailure(m.Put(AnonymousTag(), int8_t{1}));
             ReturnErrorOnFailure(m.Put(ContextTag(0), int8_t{42}));
             ReturnErrorOnFailure(m.Put(AnonymousTag(), int8_t{2}));
             ReturnErrorOnFailure(m.Put(AnonymousTag(), int8_t{3}));
             return m.Put(ContextTag(0), int8_t{-17});
         });
     }},
    {"ArrayOfMixedTypes", "16 00 2a 02 f0 67 fd ff 15 18 0a 33 33 8f 41 0c 06 48 65 6c 6c 6f 21 18",
     [](TLVWriter& w) {
         return put_struct(w, AnonymousTag(), kTLVType_Array, [](TLVWriter& m) {
             ReturnErrorOnFailure(m.Put(AnonymousTag(), int8_t{42}));
             ReturnErrorOnFailure(m.Put(AnonymousTag(), int32_t{-170000}));
             ReturnErrorOnFailure(
                 put_struct(m, AnonymousTag(), kTLVType_Structure, [](TLVWriter&) { return CHIP_NO_ERROR; }));
             ReturnErrorOnFailure(m.Put(AnonymousTag(), 17.9f));
             return m.PutString(AnonymousTag(), "Hello!");
         });
     }},
    {"ContextTag", "24 01 2a", [](TLVWriter& w) { return w.Put(ContextTag(1), uint8_t{42}); }},
    {"CommonProfileTag2", "44 01 00 2a", [](TLVWriter& w) { return w.Put(CommonTag(1), uint8_t{42}); }},
    {"CommonProfileTag4", "64 a0 86 01 00 2a",
     [](TLVWriter& w) { return w.Put(CommonTag(100000), uint8_t{42}); }},
    {"FullyQualifiedTag6", "c4 f1 ff ed de 01 00 2a",
     [](TLVWriter& w) { return w.Put(ProfileTag(0xFFF1, 0xDEED, 1), uint8_t{42}); }},
    {"FullyQualifiedTag8", "e4 f1 ff ed de ed fe 55 aa 2a",
     [](TLVWriter& w) { return w.Put(ProfileTag(kTestProfile, 0xAA55FEED), uint8_t{42}); }},
    {"StructureWithFullyQualifiedTags", "d5 f1 ff ed de 01 00 c4 f1 ff ed de 55 aa 2a 18",
     [](TLVWriter& w) {
         return put_struct(w, ProfileTag(kTestProfile, 1), kTLVType_Structure,
                           [](TLVWriter& m) { return m.Put(ProfileTag(kTestProfile, 0xAA55), uint8_t{42}); });
     }},
};

class EncodingExample : public ::testing::TestWithParam<Example> {};

TEST_P(EncodingExample, IsWrittenAndReadBackByteForByte) {
    const Bytes expected = hex(GetParam().encoded);
    EXPECT_EQ(expected, write(GetParam().fill));
    Bytes again;
    ASSERT_EQ(CHIP_NO_ERROR, reencode(expected, again));
    EXPECT_EQ(expected, again);
}

INSTANTIATE_TEST_SUITE_P(Tlv, EncodingExample, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tlv, ValuesOfTheExamplesReadAsWritten) {
    // {0 = 42, 1 = -17}, then "Hello!", then 17.9 as a float read into a double.
    const Bytes bytes = hex("15 20 00 2a 20 01 ef 18 0c 06 48 65 6c 6c 6f 21 0a 33 33 8f 41");
    TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_Structure, AnonymousTag()));
    TLVType outer;
    ASSERT_EQ(CHIP_NO_ERROR, reader.EnterContainer(outer));
    int8_t a = 0, b = 0;
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(ContextTag(0)));
    EXPECT_EQ(CHIP_NO_ERROR, reader.Get(a));
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(ContextTag(1)));
    EXPECT_EQ(CHIP_NO_ERROR, reader.Get(b));
    EXPECT_EQ(CHIP_NO_ERROR, reader.VerifyEndOfContainer());
    ASSERT_EQ(CHIP_NO_ERROR, reader.ExitContainer(outer));
    EXPECT_EQ(42, a);
    EXPECT_EQ(-17, b);

    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_UTF8String, AnonymousTag()));
    EXPECT_EQ(6u, reader.GetLength());
    char text[7];
    EXPECT_EQ(CHIP_ERROR_BUFFER_TOO_SMALL, reader.GetString(text, 6));  // no room for the terminator
    ASSERT_EQ(CHIP_NO_ERROR, reader.GetString(text, sizeof(text)));
    EXPECT_STREQ("Hello!", text);

    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    double d = 0;
    ASSERT_EQ(CHIP_NO_ERROR, reader.Get(d));
    EXPECT_FLOAT_EQ(17.9f, static_cast<float>(d));
    EXPECT_EQ(CHIP_ERROR_END_OF_TLV, reader.Next());
    EXPECT_EQ(CHIP_ERROR_END_OF_TLV, reader.Next());
    EXPECT_EQ(bytes.size(), reader.GetLengthRead());
}

// Each integer takes the fewest bytes that hold it, and reads back as written.
TEST(Tlv, IntegersRoundTripAtEveryWidth) {
    const struct {
        int64_t value;
        uint8_t control;
    } kSigned[] = {
        {0, 0x00},         {-128, 0x00},
        {127, 0x00},       {128, 0x01},
        {-129, 0x01},      {32767, 0x01},
        {-32769, 0x02},    {INT32_MIN, 0x02},
        {INT32_MAX, 0x02}, {int64_t{INT32_MIN} - 1, 0x03},
        {INT64_MIN, 0x03}, {INT64_MAX, 0x03},
    };
    for (const auto& c : kSigned) {
        const Bytes bytes = write([&](TLVWriter& w) { return w.Put(ContextTag(7), c.value); });
        ASSERT_EQ(2u + (1u << (c.control & 3)), bytes.size()) << c.value;
        EXPECT_EQ(0x20 | c.control, bytes[0]) << c.value;
        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_SignedInteger, ContextTag(7)));
        int64_t back = 0;
        ASSERT_EQ(CHIP_NO_ERROR, reader.Get(back));
        EXPECT_EQ(c.value, back);
    }
    const struct {
        uint64_t value;
        uint8_t control;
    } kUnsigned[] = {
        {0, 0x04},
        {255, 0x04},
        {256, 0x05},
        {65535, 0x05},
        {65536, 0x06},
        {UINT32_MAX, 0x06},
        {uint64_t{UINT32_MAX} + 1, 0x07},
        {UINT64_MAX, 0x07},
    };
    for (const auto& c : kUnsigned) {
        const Bytes bytes = write([&](TLVWriter& w) { return w.Put(AnonymousTag(), c.value); });
        ASSERT_EQ(1u + (1u << (c.control & 3)), bytes.size()) << c.value;
        EXPECT_EQ(c.control, bytes[0]) << c.value;
        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
        uint64_t back = 0;
        ASSERT_EQ(CHIP_NO_ERROR, reader.Get(back));
        EXPECT_EQ(c.value, back);
    }
}

TEST(Tlv, IntegerReadsCheckSignAndRange) {
    const Bytes bytes = hex("05 2c 01 00 ff 0a 00 00 80 3f");  // 300U, -1, 1.0f
    TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    uint8_t u8 = 7;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    EXPECT_EQ(CHIP_ERROR_INVALID_INTEGER_VALUE, reader.Get(u8));
    EXPECT_EQ(7, u8);
    EXPECT_EQ(CHIP_ERROR_WRONG_TLV_TYPE, reader.Get(i32));
    EXPECT_EQ(CHIP_NO_ERROR, reader.Get(u16));
    EXPECT_EQ(300, u16);
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    int8_t i8 = 0;
    uint64_t u64 = 0;
    EXPECT_EQ(CHIP_NO_ERROR, reader.Get(i8));
    EXPECT_EQ(-1, i8);
    EXPECT_EQ(CHIP_ERROR_WRONG_TLV_TYPE, reader.Get(u64));
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    bool flag;
    ByteSpan span;
    EXPECT_EQ(CHIP_ERROR_WRONG_TLV_TYPE, reader.Get(flag));
    EXPECT_EQ(CHIP_ERROR_WRONG_TLV_TYPE, reader.Get(span));
    EXPECT_EQ(CHIP_ERROR_WRONG_TLV_TYPE, reader.Get(i8));
}

TEST(Tlv, EveryTagFormRoundTrips) {
    const struct {
        Tag tag;
        uint8_t tagControl;
        size_t tagLength;
    } kTags[] = {
        {AnonymousTag(), 0, 0},
        {ContextTag(0), 1, 1},
        {ContextTag(255), 1, 1},
        {CommonTag(0xFFFF), 2, 2},
        {CommonTag(0x10000), 3, 4},
        {ProfileTag(kTestProfile, 5), 4, 2},
        {ProfileTag(kTestProfile, 0xFFFFFFFF), 5, 4},
        {ProfileTag(0x1234, 0x5678, 0xFFFF), 6, 6},
        {ProfileTag(0x1234, 0x5678, 0x10000), 7, 8},
    };
    for (const auto& c : kTags) {
        Bytes buf(32);
        TLVWriter writer;
        writer.Init(buf.data(), buf.size());
        writer.ImplicitProfileId = kTestProfile;
        ASSERT_EQ(CHIP_NO_ERROR, writer.PutNull(c.tag));
        buf.resize(writer.GetLengthWritten());
        ASSERT_EQ(1 + c.tagLength, buf.size()) << unsigned(c.tagControl);
        EXPECT_EQ(c.tagControl << 5 | 0x14, buf[0]);

        TLVReader reader;
        reader.Init(buf.data(), buf.size());
        reader.ImplicitProfileId = kTestProfile;
        ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_Null, c.tag)) << unsigned(c.tagControl);
        Bytes again;
        ASSERT_EQ(CHIP_NO_ERROR, reencode(buf, again, kTestProfile));
        EXPECT_EQ(buf, again);
    }
}

TEST(Tlv, StringsRoundTripWithEveryLengthField) {
    for (const size_t length : {size_t{0}, size_t{255}, size_t{256}, size_t{65535}, size_t{65536}}) {
        Bytes octets(length);
        for (size_t i = 0; i < length; ++i) octets[i] = static_cast<uint8_t>(i * 31);
        const std::string text(length, 'x');
        const Bytes bytes = write(
            [&](TLVWriter& w) {
                ReturnErrorOnFailure(w.Put(ContextTag(1), ByteSpan(octets.data(), octets.size())));
                return w.PutString(ContextTag(2), text.c_str());
            },
            2 * length + 32);
        const size_t field = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : 4;
        ASSERT_EQ(2 * (2 + field + length), bytes.size());

        TLVReader reader;
        reader.Init(bytes.data(), bytes.size());
        ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_ByteString, ContextTag(1)));
        ByteSpan readOctets;
        ASSERT_EQ(CHIP_NO_ERROR, reader.Get(readOctets));
        EXPECT_EQ(octets, Bytes(readOctets.begin(), readOctets.end()));
        ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_UTF8String, ContextTag(2)));
        CharSpan readText;
        ASSERT_EQ(CHIP_NO_ERROR, reader.Get(readText));
        EXPECT_EQ(text, std::string(readText.data(), readText.size()));
        EXPECT_EQ(CHIP_ERROR_END_OF_TLV, reader.Next());
    }
}

// Longer fields than needed are still valid input.
TEST(Tlv, WideFieldsAreRead) {
    const Bytes bytes = hex("0d 02 00 68 69 13 02 00 00 00 00 00 00 00 aa bb 07 01 00 00 00 00 00 00 00");
    TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    CharSpan text;
    ByteSpan octets;
    uint8_t one = 0;
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Get(text));
    EXPECT_EQ("hi", std::string(text.data(), text.size()));
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Get(octets));
    EXPECT_EQ(hex("aa bb"), Bytes(octets.begin(), octets.end()));
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Get(one));
    EXPECT_EQ(1, one);
    EXPECT_EQ(CHIP_ERROR_END_OF_TLV, reader.Next());
}

TEST(Tlv, ContainersNotEnteredOrLeftEarlyAreSkippedWhole) {
    // [ {1 = [1, 2], 2 = "ab"}, {} ], then 42U.
    const Bytes bytes = hex("16 15 36 01 00 01 00 02 18 2c 02 02 61 62 18 15 18 18 04 2a");
    TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_Array, AnonymousTag()));
    TLVType top, member;
    ASSERT_EQ(CHIP_NO_ERROR, reader.EnterContainer(top));
    EXPECT_EQ(kTLVType_Array, reader.GetContainerType());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_Structure, AnonymousTag()));
    ASSERT_EQ(CHIP_NO_ERROR, reader.EnterContainer(member));
    // The inner array is passed over by Next, and the structure left before its last member.
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_Array, ContextTag(1)));
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_UTF8String, ContextTag(2)));
    ASSERT_EQ(CHIP_NO_ERROR, reader.ExitContainer(member));
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_Structure, AnonymousTag()));
    EXPECT_EQ(CHIP_NO_ERROR, reader.VerifyEndOfContainer());
    ASSERT_EQ(CHIP_NO_ERROR, reader.ExitContainer(top));
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_UnsignedInteger, AnonymousTag()));
    EXPECT_EQ(CHIP_ERROR_END_OF_TLV, reader.Next());

    // The same data read at the top level only: the array is one element.
    reader.Init(bytes.data(), bytes.size());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_UnsignedInteger, AnonymousTag()));
    EXPECT_EQ(CHIP_ERROR_INCORRECT_STATE, reader.EnterContainer(top));
    EXPECT_EQ(CHIP_ERROR_INCORRECT_STATE, reader.ExitContainer(top));
}

TEST(Tlv, ExpectationsOnTheNextElementAreChecked) {
    const Bytes bytes = hex("15 24 01 2a 18");
    TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    EXPECT_EQ(CHIP_ERROR_WRONG_TLV_TYPE, reader.Next(kTLVType_Array, AnonymousTag()));
    TLVType outer;
    ASSERT_EQ(CHIP_NO_ERROR, reader.EnterContainer(outer));
    EXPECT_EQ(CHIP_ERROR_UNEXPECTED_TLV_ELEMENT, reader.Next(ContextTag(2)));
    EXPECT_EQ(CHIP_NO_ERROR, reader.VerifyEndOfContainer());

    reader.Init(bytes.data(), bytes.size());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    ASSERT_EQ(CHIP_NO_ERROR, reader.EnterContainer(outer));
    EXPECT_EQ(CHIP_ERROR_UNEXPECTED_TLV_ELEMENT, reader.VerifyEndOfContainer());
    EXPECT_EQ(CHIP_NO_ERROR, reader.VerifyEndOfContainer());
}

// Walks everything, entering every container; the first error that is not the end of the data.
CHIP_ERROR walk(const Bytes& bytes, uint32_t implicitProfile = kProfileIdNotSpecified) {
    Bytes out;
    return reencode(bytes, out, implicitProfile);
}

// Walks the top level only, so containers are skipped rather than entered.
CHIP_ERROR skim(const Bytes& bytes) {
    TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    CHIP_ERROR err;
    while ((err = reader.Next()) == CHIP_NO_ERROR) {
    }
    return err == CHIP_ERROR_END_OF_TLV ? CHIP_NO_ERROR : err;
}

struct Malformed {
    const char* name;
    Bytes bytes;
    CHIP_ERROR error;
};

Bytes repeated(uint8_t byte, size_t count, const Bytes& tail = {}) {
    Bytes out(count, byte);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

const Malformed kMalformed[] = {
    {"StringPastTheEnd", hex("0c 06 48 65"), CHIP_ERROR_TLV_UNDERRUN},
    {"LengthFieldCut", hex("11 05"), CHIP_ERROR_TLV_UNDERRUN},
    {"HugeLength", hex("13 ff ff ff ff ff ff ff ff 00"), CHIP_ERROR_TLV_UNDERRUN},
    {"IntegerCut", hex("01 a6"), CHIP_ERROR_TLV_UNDERRUN},
    {"TagCut", hex("c4 f1 ff ed"), CHIP_ERROR_TLV_UNDERRUN},
    {"ContextTagCut", hex("24"), CHIP_ERROR_TLV_UNDERRUN},
    {"UnterminatedStructure", hex("15 20 00 2a"), CHIP_ERROR_TLV_UNDERRUN},
    {"UnterminatedNested", hex("16 17 18"), CHIP_ERROR_TLV_UNDERRUN},
    {"StringInContainerPastTheEnd", hex("17 0c 09 41 18"), CHIP_ERROR_TLV_UNDERRUN},
    {"EndMarkerAtTopLevel", hex("04 01 18"), CHIP_ERROR_INVALID_TLV_ELEMENT},
    {"EndMarkerWithTag", hex("15 38 01"), CHIP_ERROR_INVALID_TLV_ELEMENT},
    {"ReservedType", hex("19"), CHIP_ERROR_INVALID_TLV_ELEMENT},
    {"ReservedTypeInContainer", hex("17 1f 18"), CHIP_ERROR_INVALID_TLV_ELEMENT},
    {"AnonymousStructureMember", hex("15 04 2a 18"), CHIP_ERROR_INVALID_TLV_TAG},
    {"TaggedArrayElement", hex("16 24 01 2a 18"), CHIP_ERROR_INVALID_TLV_TAG},
    {"ImplicitTagWithoutProfile", hex("84 01 00 2a"), CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG},
    {"DeepUnterminatedNesting", repeated(0x17, 5000), CHIP_ERROR_TLV_UNDERRUN},
};

class MalformedInput : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedInput, IsRefusedEnteredOrSkipped) {
    EXPECT_EQ(GetParam().error, walk(GetParam().bytes));
    // Skipping a container checks its framing as closely: only the tag rules inside are not applied.
    const CHIP_ERROR skimmed = skim(GetParam().bytes);
    if (GetParam().error == CHIP_ERROR_INVALID_TLV_TAG) {
        EXPECT_EQ(CHIP_NO_ERROR, skimmed);
    } else {
        EXPECT_EQ(GetParam().error, skimmed);
    }
}

INSTANTIATE_TEST_SUITE_P(Tlv, MalformedInput, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tlv, DeepNestingIsSkippedWithoutRecursion) {
    Bytes bytes = repeated(0x17, 100000, repeated(0x18, 100000, hex("04 2a")));
    TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next());
    ASSERT_EQ(CHIP_NO_ERROR, reader.Next(kTLVType_UnsignedInteger, AnonymousTag()));
    EXPECT_EQ(CHIP_ERROR_END_OF_TLV, reader.Next());
}

TEST(Tlv, WriterKeepsTheBufferWholeWhenAnElementDoesNotFit) {
    uint8_t buf[8];
    TLVWriter writer;
    writer.Init(buf, sizeof(buf));
    TLVType outer;
    ASSERT_EQ(CHIP_NO_ERROR, writer.StartContainer(AnonymousTag(), kTLVType_Structure, outer));
    EXPECT_EQ(CHIP_ERROR_BUFFER_TOO_SMALL, writer.PutString(ContextTag(0), "too long"));
    EXPECT_EQ(CHIP_ERROR_BUFFER_TOO_SMALL, writer.PutBytes(ContextTag(0), buf, SIZE_MAX));
    EXPECT_EQ(1u, writer.GetLengthWritten());
    ASSERT_EQ(CHIP_NO_ERROR, writer.PutString(ContextTag(0), "abc"));
    EXPECT_EQ(CHIP_ERROR_TLV_CONTAINER_OPEN, writer.Finalize());
    ASSERT_EQ(CHIP_NO_ERROR, writer.EndContainer(outer));
    EXPECT_EQ(CHIP_ERROR_BUFFER_TOO_SMALL, writer.PutBoolean(AnonymousTag(), true));
    EXPECT_EQ(CHIP_NO_ERROR, writer.Finalize());
    EXPECT_EQ(hex("15 2c 00 03 61 62 63 18"), Bytes(buf, buf + writer.GetLengthWritten()));
}

// A container from members encoded elsewhere: whole, empty, or (with no room for its end) not at all.
TEST(Tlv, APreEncodedContainerIsWrittenWholeOrNotAtAll) {
    const Bytes members = hex("24 00 2a");  // {0: 42}
    EXPECT_EQ(hex("35 07 24 00 2a 18"), write([&](TLVWriter& w) {
                  return w.PutContainer(ContextTag(7), kTLVType_Structure,
                                        ByteSpan(members.data(), members.size()));
              }));
    EXPECT_EQ(hex("35 07 18"), write([](TLVWriter& w) {
                  return w.PutContainer(ContextTag(7), kTLVType_Structure, ByteSpan());
              }));
    uint8_t buf[5];
    TLVWriter writer;
    writer.Init(buf, sizeof(buf));
    EXPECT_EQ(CHIP_ERROR_BUFFER_TOO_SMALL, writer.PutContainer(ContextTag(7), kTLVType_Structure,
                                                               ByteSpan(members.data(), members.size())));
    EXPECT_EQ(0u, writer.GetLengthWritten());
    EXPECT_EQ(CHIP_NO_ERROR, writer.Finalize());
}

TEST(Tlv, WriterHoldsTagsToTheirContainer) {
    uint8_t buf[32];
    TLVWriter writer;
    writer.Init(buf, sizeof(buf));
    TLVType outer, inner;
    EXPECT_EQ(CHIP_ERROR_INCORRECT_STATE, writer.EndContainer(kTLVType_NotSpecified));
    EXPECT_EQ(CHIP_ERROR_WRONG_TLV_TYPE, writer.StartContainer(AnonymousTag(), kTLVType_Null, outer));
    ASSERT_EQ(CHIP_NO_ERROR, writer.StartContainer(AnonymousTag(), kTLVType_Structure, outer));
    EXPECT_EQ(CHIP_ERROR_INVALID_TLV_TAG, writer.Put(AnonymousTag(), uint8_t{1}));
    ASSERT_EQ(CHIP_NO_ERROR, writer.StartContainer(ContextTag(1), kTLVType_Array, inner));
    EXPECT_EQ(CHIP_ERROR_INVALID_TLV_TAG, writer.Put(ContextTag(2), uint8_t{1}));
    ASSERT_EQ(CHIP_NO_ERROR, writer.Put(AnonymousTag(), uint8_t{1}));
    ASSERT_EQ(CHIP_NO_ERROR, writer.EndContainer(inner));
    ASSERT_EQ(CHIP_NO_ERROR, writer.Put(ContextTag(2), uint8_t{1}));
    ASSERT_EQ(CHIP_NO_ERROR, writer.EndContainer(outer));
    EXPECT_EQ(CHIP_NO_ERROR, writer.Finalize());
    EXPECT_EQ(hex("15 36 01 04 01 18 24 02 01 18"), Bytes(buf, buf + writer.GetLengthWritten()));
}

}  // namespace
