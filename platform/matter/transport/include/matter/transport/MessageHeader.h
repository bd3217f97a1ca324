#pragma once

// The two headers of every message. The message header travels in the clear (it is the additional
// data of a secure message); the protocol header is the first part of the payload, encrypted with it.
// Decoding checks every length before it reads and names what was wrong, so a receiver can count it.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/Span.h"

namespace chip {

using NodeId = uint64_t;
using GroupId = uint16_t;
inline constexpr NodeId kUndefinedNodeId = 0;

// The largest message: the payload of one UDP datagram at the IPv6 minimum MTU.
inline constexpr size_t kMaxMessageSize = 1280;
// The AES-CCM tag of a secure message.
inline constexpr size_t kMICLength = 16;

namespace Protocols {

struct Id {
    uint16_t vendorId;
    uint16_t protocolId;
    friend constexpr bool operator==(Id a, Id b) {
        return a.vendorId == b.vendorId && a.protocolId == b.protocolId;
    }
};

inline constexpr uint16_t kStandardVendorId = 0x0000;
inline constexpr Id kSecureChannel{kStandardVendorId, 0x0000};
inline constexpr Id kInteractionModel{kStandardVendorId, 0x0001};
inline constexpr Id kBDX{kStandardVendorId, 0x0002};
inline constexpr Id kUserDirectedCommissioning{kStandardVendorId, 0x0003};

namespace SecureChannel {
enum class MsgType : uint8_t {
    MsgCounterSyncReq = 0x00,
    MsgCounterSyncRsp = 0x01,
    StandaloneAck = 0x10,
    PBKDFParamRequest = 0x20,
    PBKDFParamResponse = 0x21,
    PASE_Pake1 = 0x22,
    PASE_Pake2 = 0x23,
    PASE_Pake3 = 0x24,
    CASE_Sigma1 = 0x30,
    CASE_Sigma2 = 0x31,
    CASE_Sigma3 = 0x32,
    CASE_Sigma2Resume = 0x33,
    StatusReport = 0x40,
};
}  // namespace SecureChannel

}  // namespace Protocols

// Why a received message was not taken. Every reason has its own count in the session manager.
enum class MessageDropReason : uint8_t {
    kTruncatedHeader,         // the message header runs past the end
    kUnsupportedVersion,      // a message format version other than 0
    kReservedDestination,     // destination size 3
    kReservedSessionType,     // session type 2 or 3
    kTruncatedExtensions,     // a message extension's length runs past the end
    kPrivacyUnsupported,      // privacy-obfuscated headers
    kGroupUnsupported,        // group sessions
    kInvalidAddressing,       // node ids that the session type does not allow
    kUnknownSession,          // no secure session with that id
    kTooShortForMIC,          // a secure message without room for its tag
    kDecryptionFailed,        // the tag does not match
    kTruncatedPayloadHeader,  // the protocol header runs past the end
    kDuplicate,               // the counter was seen before (acknowledged when asked, never delivered)
    kNoSession,               // no room for another unsecured peer
    kCount,
};

// The text of a reason, for the log.
const char* MessageDropReasonName(MessageDropReason reason);

class PacketHeader {
public:
    // Message flags.
    static constexpr uint8_t kVersionMask = 0xF0;
    static constexpr uint8_t kSourceNodeIdPresent = 0x04;
    static constexpr uint8_t kDestinationSizeMask = 0x03;
    // Security flags.
    static constexpr uint8_t kPrivacyFlag = 0x80;
    static constexpr uint8_t kControlMessageFlag = 0x40;
    static constexpr uint8_t kMessageExtensionsFlag = 0x20;
    static constexpr uint8_t kSessionTypeMask = 0x03;

    static constexpr size_t kFixedLength = 8;
    static constexpr size_t kMaxLength = kFixedLength + 8 + 8;

    enum class SessionType : uint8_t {
        kUnicast = 0,
        kGroup = 1,
    };
    enum class Destination : uint8_t {
        kNone = 0,
        kNode = 1,
        kGroup = 2,
    };

    uint16_t sessionId = 0;
    uint8_t securityFlags = 0;
    uint32_t messageCounter = 0;
    bool hasSourceNodeId = false;
    NodeId sourceNodeId = kUndefinedNodeId;
    Destination destination = Destination::kNone;
    NodeId destinationNodeId = kUndefinedNodeId;
    GroupId destinationGroupId = 0;

    SessionType GetSessionType() const { return SessionType(securityFlags & kSessionTypeMask); }
    // Session 0 of unicast type carries the unsecured messages.
    bool IsUnsecured() const { return sessionId == 0 && GetSessionType() == SessionType::kUnicast; }

    // Decodes from the start of data; on success headerLength is the header's length including any
    // message extensions, which are skipped.
    bool Decode(ByteSpan data, size_t& headerLength, MessageDropReason& reason);
    // Never writes message extensions. BUFFER_TOO_SMALL when out cannot hold it.
    CHIP_ERROR Encode(MutableByteSpan out, size_t& headerLength) const;
    size_t EncodedLength() const;
};

class PayloadHeader {
public:
    static constexpr uint8_t kInitiatorFlag = 0x01;
    static constexpr uint8_t kAckFlag = 0x02;
    static constexpr uint8_t kNeedsAckFlag = 0x04;
    static constexpr uint8_t kSecuredExtensionsFlag = 0x08;
    static constexpr uint8_t kVendorIdFlag = 0x10;

    static constexpr size_t kMaxLength = 1 + 1 + 2 + 2 + 2 + 4;

    uint8_t exchangeFlags = 0;
    uint8_t messageType = 0;
    uint16_t exchangeId = 0;
    Protocols::Id protocolId = Protocols::kSecureChannel;
    uint32_t ackMessageCounter = 0;

    bool IsInitiator() const { return (exchangeFlags & kInitiatorFlag) != 0; }
    bool IsAckMsg() const { return (exchangeFlags & kAckFlag) != 0; }
    bool NeedsAck() const { return (exchangeFlags & kNeedsAckFlag) != 0; }
    bool HasMessageType(Protocols::Id protocol, uint8_t type) const {
        return protocolId == protocol && messageType == type;
    }
    bool IsStandaloneAck() const {
        return HasMessageType(Protocols::kSecureChannel,
                              uint8_t(Protocols::SecureChannel::MsgType::StandaloneAck));
    }
    void SetAck(uint32_t counter) {
        exchangeFlags |= kAckFlag;
        ackMessageCounter = counter;
    }

    // Secured extensions are skipped; the vendor flag follows the protocol's vendor id.
    bool Decode(ByteSpan data, size_t& headerLength, MessageDropReason& reason);
    CHIP_ERROR Encode(MutableByteSpan out, size_t& headerLength) const;
    size_t EncodedLength() const;
};

}  // namespace chip
