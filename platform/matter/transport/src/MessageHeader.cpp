#include "matter/transport/MessageHeader.h"

#include <stdio.h>

extern "C" {
#include "lwip/netif.h"
}

#include "matter/CodeUtils.h"
#include "matter/transport/PeerAddress.h"

namespace chip {
namespace {

// A cursor over received bytes: every read checks what is left first.
class Reader {
public:
    explicit Reader(ByteSpan data) : mData(data.data()), mLeft(data.size()) {}

    bool Read8(uint8_t& value) { return ReadLE(value); }
    bool Read16(uint16_t& value) { return ReadLE(value); }
    bool Read32(uint32_t& value) { return ReadLE(value); }
    bool Read64(uint64_t& value) { return ReadLE(value); }
    bool Skip(size_t length) {
        if (length > mLeft) return false;
        mData += length;
        mLeft -= length;
        return true;
    }
    // A 16-bit length and that many bytes.
    bool SkipLengthPrefixed() {
        uint16_t length = 0;
        return Read16(length) && Skip(length);
    }
    size_t Consumed(ByteSpan from) const { return from.size() - mLeft; }

private:
    template <class T>
    bool ReadLE(T& value) {
        if (sizeof(T) > mLeft) return false;
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= T(mData[i]) << (8 * i);
        value = v;
        return Skip(sizeof(T));
    }

    const uint8_t* mData;
    size_t mLeft;
};

class Writer {
public:
    explicit Writer(MutableByteSpan out) : mData(out.data()), mSize(out.size()) {}
    template <class T>
    void PutLE(T value) {
        for (size_t i = 0; i < sizeof(T); ++i) mData[mAt++] = uint8_t(value >> (8 * i));
    }
    size_t Size() const { return mSize; }
    size_t Written() const { return mAt; }

private:
    uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

bool Fail(MessageDropReason& reason, MessageDropReason why) {
    reason = why;
    return false;
}

}  // namespace

const char* MessageDropReasonName(MessageDropReason reason) {
    static constexpr const char* kNames[] = {
        "truncated header",
        "unsupported version",
        "reserved destination size",
        "reserved session type",
        "truncated extensions",
        "privacy not supported",
        "group not supported",
        "invalid addressing",
        "unknown session",
        "too short for MIC",
        "decryption failed",
        "truncated protocol header",
        "duplicate",
        "no room for another peer",
    };
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == size_t(MessageDropReason::kCount));
    return reason < MessageDropReason::kCount ? kNames[size_t(reason)] : "?";
}

bool PacketHeader::Decode(ByteSpan data, size_t& headerLength, MessageDropReason& reason) {
    Reader reader(data);
    uint8_t messageFlags = 0;
    if (!reader.Read8(messageFlags) || !reader.Read16(sessionId) || !reader.Read8(securityFlags) ||
        !reader.Read32(messageCounter)) {
        return Fail(reason, MessageDropReason::kTruncatedHeader);
    }
    if ((messageFlags & kVersionMask) != 0) return Fail(reason, MessageDropReason::kUnsupportedVersion);
    const uint8_t destinationSize = messageFlags & kDestinationSizeMask;
    if (destinationSize == 3) return Fail(reason, MessageDropReason::kReservedDestination);
    if ((securityFlags & kSessionTypeMask) > uint8_t(SessionType::kGroup)) {
        return Fail(reason, MessageDropReason::kReservedSessionType);
    }

    hasSourceNodeId = (messageFlags & kSourceNodeIdPresent) != 0;
    sourceNodeId = kUndefinedNodeId;
    if (hasSourceNodeId && !reader.Read64(sourceNodeId)) {
        return Fail(reason, MessageDropReason::kTruncatedHeader);
    }
    destination = Destination(destinationSize);
    destinationNodeId = kUndefinedNodeId;
    destinationGroupId = 0;
    if (destination == Destination::kNode && !reader.Read64(destinationNodeId)) {
        return Fail(reason, MessageDropReason::kTruncatedHeader);
    }
    if (destination == Destination::kGroup && !reader.Read16(destinationGroupId)) {
        return Fail(reason, MessageDropReason::kTruncatedHeader);
    }
    if ((securityFlags & kMessageExtensionsFlag) != 0 && !reader.SkipLengthPrefixed()) {
        return Fail(reason, MessageDropReason::kTruncatedExtensions);
    }
    headerLength = reader.Consumed(data);
    return true;
}

size_t PacketHeader::EncodedLength() const {
    return kFixedLength + (hasSourceNodeId ? 8 : 0) +
           (destination == Destination::kNode    ? 8
            : destination == Destination::kGroup ? 2
                                                 : 0);
}

CHIP_ERROR PacketHeader::Encode(MutableByteSpan out, size_t& headerLength) const {
    VerifyOrReturnError(out.size() >= EncodedLength(), CHIP_ERROR_BUFFER_TOO_SMALL);
    Writer writer(out);
    writer.PutLE(uint8_t((hasSourceNodeId ? kSourceNodeIdPresent : 0) | uint8_t(destination)));
    writer.PutLE(sessionId);
    // Extensions are never sent, so their flag never is either.
    writer.PutLE(uint8_t(securityFlags & ~kMessageExtensionsFlag));
    writer.PutLE(messageCounter);
    if (hasSourceNodeId) writer.PutLE(sourceNodeId);
    if (destination == Destination::kNode) writer.PutLE(destinationNodeId);
    if (destination == Destination::kGroup) writer.PutLE(destinationGroupId);
    headerLength = writer.Written();
    return CHIP_NO_ERROR;
}

bool PayloadHeader::Decode(ByteSpan data, size_t& headerLength, MessageDropReason& reason) {
    Reader reader(data);
    uint16_t vendorId = Protocols::kStandardVendorId;
    uint16_t protocol = 0;
    if (!reader.Read8(exchangeFlags) || !reader.Read8(messageType) || !reader.Read16(exchangeId)) {
        return Fail(reason, MessageDropReason::kTruncatedPayloadHeader);
    }
    if ((exchangeFlags & kVendorIdFlag) != 0 && !reader.Read16(vendorId)) {
        return Fail(reason, MessageDropReason::kTruncatedPayloadHeader);
    }
    if (!reader.Read16(protocol)) return Fail(reason, MessageDropReason::kTruncatedPayloadHeader);
    protocolId = Protocols::Id{vendorId, protocol};
    ackMessageCounter = 0;
    if (IsAckMsg() && !reader.Read32(ackMessageCounter)) {
        return Fail(reason, MessageDropReason::kTruncatedPayloadHeader);
    }
    if ((exchangeFlags & kSecuredExtensionsFlag) != 0 && !reader.SkipLengthPrefixed()) {
        return Fail(reason, MessageDropReason::kTruncatedPayloadHeader);
    }
    headerLength = reader.Consumed(data);
    return true;
}

size_t PayloadHeader::EncodedLength() const {
    return 6 + (protocolId.vendorId != Protocols::kStandardVendorId ? 2 : 0) + (IsAckMsg() ? 4 : 0);
}

CHIP_ERROR PayloadHeader::Encode(MutableByteSpan out, size_t& headerLength) const {
    VerifyOrReturnError(out.size() >= EncodedLength(), CHIP_ERROR_BUFFER_TOO_SMALL);
    const bool hasVendor = protocolId.vendorId != Protocols::kStandardVendorId;
    uint8_t flags = exchangeFlags & (kInitiatorFlag | kAckFlag | kNeedsAckFlag);
    if (hasVendor) flags |= kVendorIdFlag;
    Writer writer(out);
    writer.PutLE(flags);
    writer.PutLE(messageType);
    writer.PutLE(exchangeId);
    if (hasVendor) writer.PutLE(protocolId.vendorId);
    writer.PutLE(protocolId.protocolId);
    if (IsAckMsg()) writer.PutLE(ackMessageCounter);
    headerLength = writer.Written();
    return CHIP_NO_ERROR;
}

namespace Transport {

void PeerAddress::ToString(char* buf, size_t size) const {
    if (size == 0) return;
    if (mType != Type::kUdp) {
        snprintf(buf, size, "UNDEFINED");
        return;
    }
    // The shortest form: the longest run of two or more zero groups becomes "::".
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = uint16_t(mAddress.Addr[2 * i] << 8 | mAddress.Addr[2 * i + 1]);
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    char text[40];
    size_t at = 0;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            at += size_t(snprintf(text + at, sizeof(text) - at, "::"));
            i += bestLength - 1;
            continue;
        }
        const bool afterGap = bestStart >= 0 && i == bestStart + bestLength;
        at += size_t(
            snprintf(text + at, sizeof(text) - at, "%s%x", (i == 0 || afterGap) ? "" : ":", groups[i]));
    }
    if (mInterface != Inet::kAnyInterface) {
        // lwIP's interface index, as a scope is written.
        const auto* interface = static_cast<const netif*>(mInterface.GetPlatformInterface());
        snprintf(buf, size, "UDP:[%s%%%u]:%u", text, unsigned(netif_get_index(interface)), unsigned(mPort));
    } else {
        snprintf(buf, size, "UDP:[%s]:%u", text, unsigned(mPort));
    }
}

}  // namespace Transport
}  // namespace chip
