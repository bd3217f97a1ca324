// The TLV reader on untrusted bytes: every element is read with the getter of its type and every
// container entered down to a fixed depth (deeper ones are skipped whole), as a message decoder would.
// Nothing may be read outside the input, and the read position never passes its end.
#include <cstdint>

#include "fuzz_board.h"
#include "matter/TLV.h"

namespace {

using namespace chip;
using namespace chip::TLV;

constexpr size_t kMaxDepth = 16;

void check_span(const void* at, size_t length, const uint8_t* data, size_t size) {
    const auto* begin = static_cast<const uint8_t*>(at);
    if (length != 0 && (begin < data || begin + length > data + size)) fuzz::fail("a span leaves the input");
}

void read_value(const TLVReader& reader, const uint8_t* data, size_t size) {
    switch (reader.GetType()) {
        case kTLVType_SignedInteger: {
            int64_t v;
            if (!reader.Get(v).IsSuccess()) fuzz::fail("a signed integer does not read");
            break;
        }
        case kTLVType_UnsignedInteger: {
            uint64_t v;
            if (!reader.Get(v).IsSuccess()) fuzz::fail("an unsigned integer does not read");
            break;
        }
        case kTLVType_FloatingPointNumber: {
            double v;
            if (!reader.Get(v).IsSuccess()) fuzz::fail("a number does not read");
            break;
        }
        case kTLVType_UTF8String: {
            CharSpan v;
            if (!reader.Get(v).IsSuccess()) fuzz::fail("a string does not read");
            check_span(v.data(), v.size(), data, size);
            char text[32];
            (void)reader.GetString(text, sizeof(text));
            break;
        }
        case kTLVType_ByteString: {
            ByteSpan v;
            if (!reader.Get(v).IsSuccess()) fuzz::fail("an octet string does not read");
            check_span(v.data(), v.size(), data, size);
            break;
        }
        default:
            break;
    }
}

}  // namespace

const fuzz::Target fuzz::target = {nullptr, nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TLVReader reader;
    reader.Init(data, size);
    reader.ImplicitProfileId = size > 0 && (data[0] & 1) ? 0xFFF1DEEDu : kProfileIdNotSpecified;
    TLVType outer[kMaxDepth];
    size_t depth = 0;
    for (;;) {
        CHIP_ERROR err = reader.Next();
        if (reader.GetLengthRead() > size) fuzz::fail("the reader passed the end of the input");
        if (err == CHIP_ERROR_END_OF_TLV && depth > 0) {
            err = reader.ExitContainer(outer[--depth]);
            if (err.IsSuccess()) continue;
        }
        if (!err.IsSuccess()) break;
        read_value(reader, data, size);
        if (TLVTypeIsContainer(reader.GetType()) && depth < kMaxDepth) {
            if (!reader.EnterContainer(outer[depth++]).IsSuccess())
                fuzz::fail("a container cannot be entered");
        }
    }
    return 0;
}
