// The records are built on demand from a few strings kept here, so there is no table to keep in step
// with the parameters. Queries are read with every length checked against the message first; a
// message that breaks any rule is dropped whole.
#include "matter/dnssd/MdnsResponder.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "matter/CodeUtils.h"

namespace chip {
namespace Dnssd {

namespace {

constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeAny = 255;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kClassAny = 255;
constexpr uint16_t kCacheFlush = 0x8000;
constexpr uint16_t kUnicastResponse = 0x8000;
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagAuthoritative = 0x0400;
constexpr uint16_t kOpcodeMask = 0x7800;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxNameWire = 255;
constexpr size_t kMaxQuestions = 16;
// Pointers followed in one name; each must point before the last, so this only bounds the work.
constexpr unsigned kMaxPointerJumps = 32;

constexpr char kLocal[] = "local";
constexpr char kUdp[] = "_udp";
constexpr char kTcp[] = "_tcp";
constexpr char kSub[] = "_sub";
constexpr char kCommissionableService[] = "_matterc";
constexpr char kOperationalService[] = "_matter";
constexpr char kCommissioningSubtype[] = "_CM";
constexpr char kServices[] = "_services";
constexpr char kDnsSd[] = "_dns-sd";

using Name = MdnsResponder::Name;

Name MakeName(std::initializer_list<const char*> labels) {
    Name name{};
    for (const char* label : labels) {
        name.labels[name.count] = label;
        name.lengths[name.count] = uint8_t(strlen(label));
        ++name.count;
    }
    return name;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool LabelEqual(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool NameEqual(const Name& a, const Name& b) {
    if (a.count != b.count) return false;
    for (size_t i = 0; i < a.count; ++i)
        if (!LabelEqual(a.labels[i], a.lengths[i], b.labels[i], b.lengths[i])) return false;
    return true;
}

// A question's name as uncompressed labels (length-prefixed, no final zero).
struct WireName {
    uint8_t bytes[kMaxNameWire];
    size_t length = 0;

    bool Equals(const Name& name) const {
        size_t at = 0;
        for (size_t i = 0; i < name.count; ++i) {
            if (at >= length || bytes[at] != name.lengths[i] || at + 1 + bytes[at] > length) return false;
            if (!LabelEqual(reinterpret_cast<const char*>(bytes + at + 1), bytes[at], name.labels[i],
                            name.lengths[i]))
                return false;
            at += 1 + bytes[at];
        }
        return at == length;
    }
};

class Reader {
public:
    explicit Reader(ByteSpan message) : mData(message.data()), mSize(message.size()) {}

    bool U16(uint16_t& v) {
        if (mSize - mOffset < 2) return false;
        v = uint16_t((mData[mOffset] << 8) | mData[mOffset + 1]);
        mOffset += 2;
        return true;
    }

    // Reads a possibly compressed name; the reader continues after its first pointer or its end.
    bool ReadName(WireName& out) {
        size_t at = mOffset;
        size_t resume = 0;
        unsigned jumps = 0;
        out.length = 0;
        for (;;) {
            if (at >= mSize) return false;
            const uint8_t len = mData[at];
            if (len == 0) {
                mOffset = resume != 0 ? resume : at + 1;
                return true;
            }
            if ((len & 0xC0) == 0xC0) {
                if (at + 1 >= mSize || ++jumps > kMaxPointerJumps) return false;
                const size_t target = size_t(((len & 0x3F) << 8) | mData[at + 1]);
                // Only backwards, which also rules out loops.
                if (target >= at) return false;
                if (resume == 0) resume = at + 2;
                at = target;
                continue;
            }
            if ((len & 0xC0) != 0) return false;
            if (at + 1 + len > mSize || out.length + 1 + len > kMaxNameWire) return false;
            memcpy(out.bytes + out.length, mData + at, size_t(len) + 1);
            out.length += size_t(len) + 1;
            at += size_t(len) + 1;
        }
    }

    size_t Offset() const { return mOffset; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mOffset = kHeaderSize;
};

class Writer {
public:
    explicit Writer(MutableByteSpan out) : mData(out.data()), mCapacity(out.size()) {}

    size_t Length() const { return mLength; }
    bool Failed() const { return mFailed; }
    void Rewind(size_t length) {
        mLength = length;
        mFailed = false;
        while (mSuffixCount > 0 && mSuffixes[mSuffixCount - 1] >= length) --mSuffixCount;
    }

    void U8(uint8_t v) {
        if (mLength + 1 > mCapacity) {
            mFailed = true;
            return;
        }
        mData[mLength++] = v;
    }
    void U16(uint16_t v) {
        U8(uint8_t(v >> 8));
        U8(uint8_t(v));
    }
    void U32(uint32_t v) {
        U16(uint16_t(v >> 16));
        U16(uint16_t(v));
    }
    void Bytes(const uint8_t* data, size_t length) {
        if (mLength + length > mCapacity) {
            mFailed = true;
            return;
        }
        memcpy(mData + mLength, data, length);
        mLength += length;
    }
    void PatchU16(size_t at, uint16_t v) {
        if (at + 2 > mLength) return;
        mData[at] = uint8_t(v >> 8);
        mData[at + 1] = uint8_t(v);
    }

    // Each suffix already in the message is written as a pointer to it.
    void PutName(const Name& name) {
        for (size_t i = 0; i < name.count; ++i) {
            const size_t earlier = FindSuffix(name, i);
            if (earlier != 0) {
                U16(uint16_t(0xC000 | earlier));
                return;
            }
            if (mLength < 0x3FFF && mSuffixCount < kMaxSuffixes) mSuffixes[mSuffixCount++] = mLength;
            U8(name.lengths[i]);
            Bytes(reinterpret_cast<const uint8_t*>(name.labels[i]), name.lengths[i]);
        }
        U8(0);
    }

private:
    static constexpr size_t kMaxSuffixes = 64;

    // Offset of a written name equal to labels [from, count) of name; 0 when none (the header is at 0).
    size_t FindSuffix(const Name& name, size_t from) const {
        for (size_t s = 0; s < mSuffixCount; ++s) {
            size_t at = mSuffixes[s];
            size_t i = from;
            bool equal = true;
            // Our own message: every pointer in it points backwards to a name we wrote.
            for (unsigned steps = 0; equal && steps < 64; ++steps) {
                if (at >= mLength) {
                    equal = false;
                    break;
                }
                const uint8_t len = mData[at];
                if ((len & 0xC0) == 0xC0) {
                    if (at + 1 >= mLength) {
                        equal = false;
                        break;
                    }
                    at = size_t(((len & 0x3F) << 8) | mData[at + 1]);
                    continue;
                }
                if (len == 0) {
                    equal = i == name.count;
                    break;
                }
                if (i == name.count || at + 1 + len > mLength ||
                    !LabelEqual(reinterpret_cast<const char*>(mData + at + 1), len, name.labels[i],
                                name.lengths[i])) {
                    equal = false;
                    break;
                }
                ++i;
                at += 1 + size_t(len);
            }
            if (equal) return mSuffixes[s];
        }
        return 0;
    }

    uint8_t* mData;
    size_t mCapacity;
    size_t mLength = 0;
    bool mFailed = false;
    size_t mSuffixes[kMaxSuffixes];
    size_t mSuffixCount = 0;
};

void PutHex(char* out, uint64_t value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = 15; i >= 0; --i) {
        out[i] = kHex[value & 0xF];
        value >>= 4;
    }
    out[16] = '\0';
}

// Appends one "key=value" string; false when it does not fit.
bool AppendTxt(uint8_t* txt, size_t capacity, size_t& length, const char* key, const char* value) {
    const size_t keyLength = strlen(key);
    const size_t valueLength = strlen(value);
    const size_t entry = keyLength + 1 + valueLength;
    if (entry > 255 || length + 1 + entry > capacity) return false;
    txt[length++] = uint8_t(entry);
    memcpy(txt + length, key, keyLength);
    length += keyLength;
    txt[length++] = '=';
    memcpy(txt + length, value, valueLength);
    length += valueLength;
    return true;
}

bool AppendTxtNumber(uint8_t* txt, size_t capacity, size_t& length, const char* key, uint32_t value) {
    char text[11];
    snprintf(text, sizeof(text), "%u", unsigned(value));
    return AppendTxt(txt, capacity, length, key, text);
}

// The session intervals every service carries when they are set.
bool AppendSessionTxt(uint8_t* txt, size_t capacity, size_t& length, uint32_t idleMs, uint32_t activeMs) {
    if (idleMs != 0 && !AppendTxtNumber(txt, capacity, length, "SII", idleMs)) return false;
    if (activeMs != 0 && !AppendTxtNumber(txt, capacity, length, "SAI", activeMs)) return false;
    return true;
}

}  // namespace

struct MdnsResponder::Record {
    Name name;
    uint16_t type;
    bool unique;
    uint32_t ttl;
    Name target;  // PTR and SRV
    uint16_t port;
    const uint8_t* data;  // TXT rdata, AAAA address
    size_t dataLength;
};

void MdnsResponder::SetHostName(const uint8_t (&mac)[6]) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 6; ++i) {
        mHost[2 * i] = kHex[mac[i] >> 4];
        mHost[2 * i + 1] = kHex[mac[i] & 0xF];
    }
    mHost[12] = '\0';
}

void MdnsResponder::SetAddresses(const uint8_t (*addresses)[16], size_t count) {
    mAddressCount = count < kMaxAddresses ? count : kMaxAddresses;
    for (size_t i = 0; i < mAddressCount; ++i) memcpy(mAddresses[i], addresses[i], 16);
}

CHIP_ERROR MdnsResponder::SetCommissionable(const CommissionAdvertisingParameters& params,
                                            uint64_t instance) {
    VerifyOrReturnError(params.longDiscriminator <= 0x0FFF, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(params.commissioningMode <= CommissioningMode::kEnabledEnhanced,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(strnlen(params.deviceName, sizeof(params.deviceName)) < sizeof(params.deviceName),
                        CHIP_ERROR_INVALID_ARGUMENT);

    uint8_t txt[kMaxTxt];
    size_t length = 0;
    bool fits = AppendTxtNumber(txt, sizeof(txt), length, "D", params.longDiscriminator) &&
                AppendTxtNumber(txt, sizeof(txt), length, "CM", uint32_t(params.commissioningMode));
    if (fits && params.vendorId != 0) {
        char vp[12];
        if (params.productId != 0)
            snprintf(vp, sizeof(vp), "%u+%u", unsigned(params.vendorId), unsigned(params.productId));
        else
            snprintf(vp, sizeof(vp), "%u", unsigned(params.vendorId));
        fits = AppendTxt(txt, sizeof(txt), length, "VP", vp);
    }
    if (fits && params.deviceType != 0)
        fits = AppendTxtNumber(txt, sizeof(txt), length, "DT", params.deviceType);
    if (fits && params.deviceName[0] != '\0')
        fits = AppendTxt(txt, sizeof(txt), length, "DN", params.deviceName);
    if (fits)
        fits = AppendSessionTxt(txt, sizeof(txt), length, params.sessionIdleIntervalMs,
                                params.sessionActiveIntervalMs);
    if (fits && params.pairingHint != 0)
        fits = AppendTxtNumber(txt, sizeof(txt), length, "PH", params.pairingHint);
    VerifyOrReturnError(fits, CHIP_ERROR_BUFFER_TOO_SMALL);

    memcpy(mCommissionableTxt, txt, length);
    mCommissionableTxtLength = length;
    PutHex(mCommissionableInstance, instance);
    mCommissionableInstanceValue = instance;
    snprintf(mLongSubtype, sizeof(mLongSubtype), "_L%u", unsigned(params.longDiscriminator & 0xFFF));
    snprintf(mShortSubtype, sizeof(mShortSubtype), "_S%u", unsigned((params.longDiscriminator >> 8) & 0xF));
    mCommissionablePort = params.port;
    mCommissioningModeOpen = params.commissioningMode != CommissioningMode::kDisabled;
    mCommissionable = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR MdnsResponder::AddOperational(const OperationalAdvertisingParameters& params) {
    char instance[kOperationalInstanceLength + 1];
    PutHex(instance, params.compressedFabricId);
    instance[16] = '-';
    PutHex(instance + 17, params.nodeId);

    size_t slot = 0;
    while (slot < mOperationalCount && strcmp(mOperational[slot].instance, instance) != 0) ++slot;
    VerifyOrReturnError(slot < kMaxOperational, CHIP_ERROR_NO_MEMORY);

    Operational entry{};
    memcpy(entry.instance, instance, sizeof(instance));
    entry.subtype[0] = '_';
    entry.subtype[1] = 'I';
    PutHex(entry.subtype + 2, params.compressedFabricId);
    entry.port = params.port;
    VerifyOrReturnError(AppendSessionTxt(entry.txt, sizeof(entry.txt), entry.txtLength,
                                         params.sessionIdleIntervalMs, params.sessionActiveIntervalMs),
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    mOperational[slot] = entry;
    if (slot == mOperationalCount) ++mOperationalCount;
    return CHIP_NO_ERROR;
}

size_t MdnsResponder::Records(Record* out, Services services) const {
    size_t n = 0;
    const Name host = MakeName({mHost, kLocal});
    const auto add = [&](const Record& record) {
        if (n < kMaxRecords) out[n++] = record;
    };
    // A TXT record is never empty: one empty string stands for no keys.
    static constexpr uint8_t kEmptyTxt[] = {0};

    if (mCommissionable && services != Services::kOperational) {
        const Name service = MakeName({kCommissionableService, kUdp, kLocal});
        const Name instance = MakeName({mCommissionableInstance, kCommissionableService, kUdp, kLocal});
        add({MakeName({kServices, kDnsSd, kUdp, kLocal}), kTypePtr, false, kServiceTtlSeconds, service, 0,
             nullptr, 0});
        add({service, kTypePtr, false, kServiceTtlSeconds, instance, 0, nullptr, 0});
        add({MakeName({mLongSubtype, kSub, kCommissionableService, kUdp, kLocal}), kTypePtr, false,
             kServiceTtlSeconds, instance, 0, nullptr, 0});
        add({MakeName({mShortSubtype, kSub, kCommissionableService, kUdp, kLocal}), kTypePtr, false,
             kServiceTtlSeconds, instance, 0, nullptr, 0});
        if (mCommissioningModeOpen)
            add({MakeName({kCommissioningSubtype, kSub, kCommissionableService, kUdp, kLocal}), kTypePtr,
                 false, kServiceTtlSeconds, instance, 0, nullptr, 0});
        add({instance, kTypeSrv, true, kHostTtlSeconds, host, mCommissionablePort, nullptr, 0});
        add({instance, kTypeTxt, true, kServiceTtlSeconds, Name{}, 0, mCommissionableTxt,
             mCommissionableTxtLength});
    }
    if (services != Services::kCommissionable) {
        if (mOperationalCount > 0)
            add({MakeName({kServices, kDnsSd, kUdp, kLocal}), kTypePtr, false, kServiceTtlSeconds,
                 MakeName({kOperationalService, kTcp, kLocal}), 0, nullptr, 0});
        for (size_t i = 0; i < mOperationalCount; ++i) {
            const Operational& op = mOperational[i];
            const Name instance = MakeName({op.instance, kOperationalService, kTcp, kLocal});
            add({MakeName({kOperationalService, kTcp, kLocal}), kTypePtr, false, kServiceTtlSeconds, instance,
                 0, nullptr, 0});
            add({MakeName({op.subtype, kSub, kOperationalService, kTcp, kLocal}), kTypePtr, false,
                 kServiceTtlSeconds, instance, 0, nullptr, 0});
            add({instance, kTypeSrv, true, kHostTtlSeconds, host, op.port, nullptr, 0});
            add({instance, kTypeTxt, true, kServiceTtlSeconds, Name{}, 0,
                 op.txtLength > 0 ? op.txt : kEmptyTxt, op.txtLength > 0 ? op.txtLength : sizeof(kEmptyTxt)});
        }
    }
    if (n > 0) {
        for (size_t i = 0; i < mAddressCount; ++i)
            add({host, kTypeAaaa, true, kHostTtlSeconds, Name{}, 0, mAddresses[i], 16});
    }
    return n;
}

namespace {

// Writes one record; a record that does not fit is taken back whole, and false is returned.
bool PutRecord(Writer& w, const MdnsResponder::Record& r, bool legacy, bool goodbye) {
    const size_t start = w.Length();
    w.PutName(r.name);
    w.U16(r.type);
    w.U16(uint16_t(kClassIn | (r.unique && !legacy ? kCacheFlush : 0)));
    uint32_t ttl = goodbye ? 0 : r.ttl;
    if (legacy && ttl > MdnsResponder::kLegacyTtlSeconds) ttl = MdnsResponder::kLegacyTtlSeconds;
    w.U32(ttl);
    const size_t rdLength = w.Length();
    w.U16(0);
    switch (r.type) {
        case kTypePtr:
            w.PutName(r.target);
            break;
        case kTypeSrv:
            w.U16(0);  // priority
            w.U16(0);  // weight
            w.U16(r.port);
            w.PutName(r.target);
            break;
        default:
            w.Bytes(r.data, r.dataLength);
            break;
    }
    if (w.Failed()) {
        w.Rewind(start);
        return false;
    }
    w.PatchU16(rdLength, uint16_t(w.Length() - rdLength - 2));
    return true;
}

void PutHeader(Writer& w, uint16_t id, uint16_t questions) {
    w.U16(id);
    w.U16(kFlagResponse | kFlagAuthoritative);
    w.U16(questions);
    w.U16(0);
    w.U16(0);
    w.U16(0);
}

}  // namespace

size_t MdnsResponder::Answer(ByteSpan message, const Query& query, MutableByteSpan out) const {
    if (message.size() < kHeaderSize || out.size() < kHeaderSize) return 0;
    const uint16_t id = uint16_t((message[0] << 8) | message[1]);
    const uint16_t flags = uint16_t((message[2] << 8) | message[3]);
    const uint16_t questionCount = uint16_t((message[4] << 8) | message[5]);
    if ((flags & kFlagResponse) != 0 || (flags & kOpcodeMask) != 0) return 0;
    if (questionCount == 0 || questionCount > kMaxQuestions) return 0;

    Record records[kMaxRecords];
    const size_t recordCount = Records(records, Services::kAll);
    if (recordCount == 0) return 0;

    enum : uint8_t { kNone, kAnswer, kAdditional };
    uint8_t chosen[kMaxRecords] = {};
    // One question at a time: the stack's thread has no room for a name of every question.
    WireName question;

    Reader reader(message);
    for (size_t q = 0; q < questionCount; ++q) {
        uint16_t type;
        uint16_t cls;
        if (!reader.ReadName(question) || !reader.U16(type) || !reader.U16(cls)) return 0;
        const uint16_t plainClass = uint16_t(cls & ~kUnicastResponse);
        if (plainClass != kClassIn && plainClass != kClassAny) continue;
        for (size_t r = 0; r < recordCount; ++r) {
            if ((type == records[r].type || type == kTypeAny) && question.Equals(records[r].name))
                chosen[r] = kAnswer;
        }
    }
    const size_t questionsEnd = reader.Offset();

    bool any = false;
    for (size_t r = 0; r < recordCount; ++r) any = any || chosen[r] == kAnswer;
    if (!any) return 0;

    // A PTR brings its instance's SRV and TXT, an SRV its host's addresses.
    for (uint16_t wanted : {kTypePtr, kTypeSrv}) {
        for (size_t r = 0; r < recordCount; ++r) {
            if (chosen[r] == kNone || records[r].type != wanted) continue;
            for (size_t s = 0; s < recordCount; ++s) {
                if (chosen[s] == kNone && records[s].type != kTypePtr &&
                    NameEqual(records[s].name, records[r].target))
                    chosen[s] = kAdditional;
            }
        }
    }

    Writer w(out);
    const uint16_t echoed = query.legacyUnicast ? questionCount : 0;
    PutHeader(w, query.legacyUnicast ? id : 0, echoed);
    // The questions as they came: at the same offset behind a header of the same size, their
    // compression pointers still point where they did.
    if (echoed != 0) w.Bytes(message.data() + kHeaderSize, questionsEnd - kHeaderSize);
    if (w.Failed()) return 0;
    uint16_t counts[2] = {0, 0};
    for (uint8_t section : {uint8_t(kAnswer), uint8_t(kAdditional)}) {
        for (size_t r = 0; r < recordCount; ++r) {
            if (chosen[r] != section) continue;
            if (PutRecord(w, records[r], query.legacyUnicast, false)) ++counts[section - kAnswer];
        }
    }
    if (counts[0] == 0) return 0;
    w.PatchU16(6, counts[0]);
    w.PatchU16(10, counts[1]);
    return w.Length();
}

size_t MdnsResponder::Announcement(MutableByteSpan out, Services services, bool goodbye) const {
    if (out.size() < kHeaderSize) return 0;
    Record records[kMaxRecords];
    size_t recordCount = Records(records, services);
    if (recordCount == 0) return 0;
    // A goodbye takes back the services; the host's addresses stay for the other services.
    Writer w(out);
    PutHeader(w, 0, 0);
    uint16_t count = 0;
    for (size_t r = 0; r < recordCount; ++r) {
        if (goodbye && records[r].type == kTypeAaaa) continue;
        if (PutRecord(w, records[r], false, goodbye)) ++count;
    }
    if (count == 0) return 0;
    w.PatchU16(6, count);
    return w.Length();
}

}  // namespace Dnssd
}  // namespace chip
