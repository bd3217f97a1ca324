#include "matter/transport/SessionManager.h"

#include <string.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"
#include "matter/Logging.h"

namespace chip {

using System::Clock::Timestamp;
using Transport::PeerAddress;

namespace {

Timestamp Now() {
    return System::SystemClock().GetMonotonicTimestamp();
}

}  // namespace

void Session::MarkActiveRx() {
    mLastActivity = Now();
    mEverActive = true;
}

bool Session::IsPeerActive() const {
    return mEverActive && Now() - mLastActivity < mRemoteMRPConfig.activeThresholdTime;
}

void Session::ResetBase() {
    mHolders = 0;
    mSubscriptions = 0;
    mEverActive = false;
    mLastActivity = Timestamp(0);
    mPeerAddress = PeerAddress();
    mRemoteMRPConfig = ReliableMessageProtocolConfig{};
}

CHIP_ERROR SessionManager::Init(System::Layer& systemLayer, Transport::Base& transport,
                                PersistentStorageDelegate& storage) {
    VerifyOrReturnError(mTransport == nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(mGlobalUnencryptedCounter.Init(storage));
    mSystemLayer = &systemLayer;
    mTransport = &transport;
    transport.SetDelegate(this);
    return CHIP_NO_ERROR;
}

void SessionManager::Shutdown() {
    for (SecureSession& session : mSecureSessions) {
        if (session.mInUse) ExpireSession(session);
    }
    for (UnauthenticatedSession& session : mUnauthenticatedSessions) {
        if (session.mInUse) ExpireSession(session);
    }
    if (mTransport != nullptr) mTransport->SetDelegate(nullptr);
    mTransport = nullptr;
    mSystemLayer = nullptr;
}

uint32_t SessionManager::TotalDropCount() const {
    uint32_t total = 0;
    for (uint32_t count : mDropCounts) total += count;
    return total;
}

SecureSession* SessionManager::Evict() {
    // A fabric's last session, and one a subscription reports on, go last: a controller's restarts
    // must not take another controller's only session away.
    uint8_t counts[UINT8_MAX + 1] = {};
    for (const SecureSession& session : mSecureSessions) {
        if (session.mInUse && session.mType == SecureSession::Type::kCASE) ++counts[session.mFabricIndex];
    }
    const auto before = [&](const SecureSession& a, const SecureSession& b) {
        if (counts[a.mFabricIndex] != counts[b.mFabricIndex])
            return counts[a.mFabricIndex] > counts[b.mFabricIndex];
        if ((a.mSubscriptions == 0) != (b.mSubscriptions == 0)) return a.mSubscriptions == 0;
        return a.mLastActivity < b.mLastActivity;
    };
    SecureSession* chosen = nullptr;
    for (SecureSession& session : mSecureSessions) {
        // An exchange at work holds its session; a PASE session is a commissioning.
        if (!session.mInUse || session.mHolders > 0 || session.mType == SecureSession::Type::kPASE) continue;
        if (chosen == nullptr || before(session, *chosen)) chosen = &session;
    }
    if (chosen == nullptr) return nullptr;
    ChipLogProgress(SecureChannel,
                    "Session 0x%04x of fabric %u evicted (%u of its sessions, %u subscriptions)",
                    chosen->mLocalSessionId, unsigned(chosen->mFabricIndex),
                    unsigned(counts[chosen->mFabricIndex]), unsigned(chosen->mSubscriptions));
    ExpireSession(*chosen);
    return chosen;
}

CHIP_ERROR SessionManager::AllocateSessionId(uint16_t& id) {
    size_t free = 0;
    for (const SecureSession& session : mSecureSessions) free += session.mInUse ? 0 : 1;
    // A full table makes room: peers that went without closing their sessions (a controller that
    // exited) must not lock every later one out.
    VerifyOrReturnError(free > 0 || Evict() != nullptr, CHIP_ERROR_NO_MEMORY);
    uint16_t candidate = 0;
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&candidate), sizeof(candidate)));
    // At most kMaxSecureSessions ids are taken, so a step through the space finds a free one at once.
    for (;; ++candidate) {
        if (candidate == 0) continue;
        if (FindSecureSessionByLocalId(candidate) == nullptr) break;
    }
    id = candidate;
    return CHIP_NO_ERROR;
}

SecureSession* SessionManager::CreateSecureSession(const SecureSessionParams& params) {
    if (params.i2rKey == nullptr || params.r2iKey == nullptr || params.localSessionId == 0) return nullptr;
    if (FindSecureSessionByLocalId(params.localSessionId) != nullptr) return nullptr;
    bool full = true;
    for (const SecureSession& session : mSecureSessions) full = full && session.mInUse;
    // Another establishment may have taken the room its id was given.
    if (full && Evict() == nullptr) return nullptr;
    for (SecureSession& session : mSecureSessions) {
        if (session.mInUse) continue;
        if (!session.mLocalCounter.Init().IsSuccess()) return nullptr;
        session.ResetBase();
        // The start of its use: a session never heard from since is older than one that was.
        session.mLastActivity = Now();
        session.mInUse = true;
        session.mType = params.type;
        session.mInitiator = params.isInitiator;
        session.mLocalSessionId = params.localSessionId;
        session.mPeerSessionId = params.peerSessionId;
        session.mLocalNodeId = params.localNodeId;
        session.mPeerNodeId = params.peerNodeId;
        session.mFabricIndex = params.fabricIndex;
        session.mPeerAddress = params.peerAddress;
        session.mRemoteMRPConfig = params.remoteMRPConfig;
        session.mPeerCATs = params.peerCATs;
        session.mPeerCounter = PeerMessageCounter();
        if (params.attestationChallenge != nullptr) {
            memcpy(session.mAttestationChallenge, *params.attestationChallenge,
                   sizeof(session.mAttestationChallenge));
        } else {
            memset(session.mAttestationChallenge, 0, sizeof(session.mAttestationChallenge));
        }
        if (params.isInitiator) {
            session.mCrypto.SetKeys(*params.i2rKey, *params.r2iKey);
        } else {
            session.mCrypto.SetKeys(*params.r2iKey, *params.i2rKey);
        }
        return &session;
    }
    return nullptr;
}

SecureSession* SessionManager::FindSecureSessionByLocalId(uint16_t localSessionId) {
    for (SecureSession& session : mSecureSessions) {
        if (session.mInUse && session.mLocalSessionId == localSessionId) return &session;
    }
    return nullptr;
}

void SessionManager::ExpireSession(Session& session) {
    if (mDelegate != nullptr) mDelegate->OnSessionReleased(session);
    ReleaseSession(session);
}

void SessionManager::ExpireAllSessionsForFabric(uint8_t fabricIndex) {
    if (fabricIndex == 0) return;
    for (SecureSession& session : mSecureSessions) {
        if (session.mInUse && session.mFabricIndex == fabricIndex) ExpireSession(session);
    }
}

void SessionManager::ReleaseSession(Session& session) {
    if (session.IsSecure()) {
        auto& secure = static_cast<SecureSession&>(session);
        secure.mCrypto.Clear();
        Crypto::ClearSecretData(secure.mAttestationChallenge, sizeof(secure.mAttestationChallenge));
        secure.mInUse = false;
        secure.mLocalSessionId = 0;
    } else {
        auto& unauthenticated = static_cast<UnauthenticatedSession&>(session);
        unauthenticated.mInUse = false;
        unauthenticated.mPeerCounter = PeerMessageCounter();
    }
    session.ResetBase();
}

UnauthenticatedSession* SessionManager::AllocateUnauthenticated(UnauthenticatedSession::Role role,
                                                                NodeId ephemeralNodeId,
                                                                const PeerAddress& peer) {
    UnauthenticatedSession* session = nullptr;
    UnauthenticatedSession* oldest = nullptr;
    for (UnauthenticatedSession& candidate : mUnauthenticatedSessions) {
        if (!candidate.mInUse) {
            session = &candidate;
            break;
        }
        if (candidate.HolderCount() == 0 && (oldest == nullptr || candidate.mLastUse < oldest->mLastUse)) {
            oldest = &candidate;
        }
    }
    if (session == nullptr && oldest != nullptr) {
        // A peer that no exchange uses any more gives way to a new one.
        ExpireSession(*oldest);
        session = oldest;
    }
    if (session == nullptr) return nullptr;
    session->mInUse = true;
    session->mRole = role;
    session->mEphemeralInitiatorNodeId = ephemeralNodeId;
    session->mPeerAddress = peer;
    session->mLastUse = Now();
    return session;
}

UnauthenticatedSession* SessionManager::CreateUnauthenticatedSession(const PeerAddress& peer) {
    NodeId ephemeral = kUndefinedNodeId;
    while (ephemeral == kUndefinedNodeId) {
        if (!Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&ephemeral), sizeof(ephemeral)).IsSuccess()) {
            return nullptr;
        }
    }
    return AllocateUnauthenticated(UnauthenticatedSession::Role::kInitiator, ephemeral, peer);
}

UnauthenticatedSession* SessionManager::FindOrCreateResponderSession(const PeerAddress& source,
                                                                     NodeId ephemeralNodeId) {
    for (UnauthenticatedSession& session : mUnauthenticatedSessions) {
        if (session.mInUse && session.mRole == UnauthenticatedSession::Role::kResponder &&
            session.mEphemeralInitiatorNodeId == ephemeralNodeId && session.mPeerAddress == source) {
            return &session;
        }
    }
    return AllocateUnauthenticated(UnauthenticatedSession::Role::kResponder, ephemeralNodeId, source);
}

CHIP_ERROR SessionManager::PrepareMessage(Session& session, const PayloadHeader& payloadHeader,
                                          ByteSpan payload, EncryptedPacket& out) {
    PacketHeader header;
    MessageCounter* counter = nullptr;
    SecureSession* secure = nullptr;
    if (session.IsSecure()) {
        secure = static_cast<SecureSession*>(&session);
        header.sessionId = secure->GetPeerSessionId();
        counter = &secure->GetLocalMessageCounter();
    } else {
        auto& unauthenticated = static_cast<UnauthenticatedSession&>(session);
        // The initiator names itself, the responder names the initiator.
        if (unauthenticated.GetRole() == UnauthenticatedSession::Role::kInitiator) {
            header.hasSourceNodeId = true;
            header.sourceNodeId = unauthenticated.GetEphemeralInitiatorNodeId();
        } else {
            header.destination = PacketHeader::Destination::kNode;
            header.destinationNodeId = unauthenticated.GetEphemeralInitiatorNodeId();
        }
        unauthenticated.mLastUse = Now();
        counter = &mGlobalUnencryptedCounter;
    }
    const size_t headerLength = header.EncodedLength();
    const size_t payloadHeaderLength = payloadHeader.EncodedLength();
    const size_t total =
        headerLength + payloadHeaderLength + payload.size() + (secure != nullptr ? kMICLength : 0);
    VerifyOrReturnError(total <= sizeof(out.data), CHIP_ERROR_MESSAGE_TOO_LONG);
    ReturnErrorOnFailure(counter->AdvanceAndConsume(header.messageCounter));

    size_t written = 0;
    ReturnErrorOnFailure(header.Encode(MutableByteSpan(out.data, sizeof(out.data)), written));
    ReturnErrorOnFailure(
        payloadHeader.Encode(MutableByteSpan(out.data + headerLength, payloadHeaderLength), written));
    if (!payload.empty())
        memcpy(out.data + headerLength + payloadHeaderLength, payload.data(), payload.size());
    out.length = total;
    out.messageCounter = header.messageCounter;
    if (secure != nullptr) {
        const size_t sealed = payloadHeaderLength + payload.size();
        uint8_t mic[kMICLength];
        ReturnErrorOnFailure(secure->GetCryptoContext().Encrypt(ByteSpan(out.data, headerLength), header,
                                                                secure->LocalNonceNodeId(),
                                                                out.data + headerLength, sealed, mic));
        memcpy(out.data + headerLength + sealed, mic, sizeof(mic));
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR SessionManager::SendPreparedMessage(Session& session, ByteSpan message) {
    VerifyOrReturnError(mTransport != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mTransport->SendMessage(session.GetPeerAddress(), message);
}

void SessionManager::Drop(MessageDropReason reason, const PeerAddress& source) {
    ++mDropCounts[size_t(reason)];
    char address[PeerAddress::kMaxToStringSize];
    source.ToString(address, sizeof(address));
    ChipLogDetail(Inet, "Dropped message from %s: %s", address, MessageDropReasonName(reason));
}

void SessionManager::HandleMessageReceived(const PeerAddress& source, ByteSpan msg) {
    ++mReceived;
    // The transport never hands over more, but a message is opened in place, so it is copied first.
    if (msg.size() > sizeof(mReceiveBuffer)) return Drop(MessageDropReason::kTruncatedHeader, source);
    if (!msg.empty()) memcpy(mReceiveBuffer, msg.data(), msg.size());
    const ByteSpan copy(mReceiveBuffer, msg.size());

    PacketHeader header;
    size_t headerLength = 0;
    MessageDropReason reason = MessageDropReason::kCount;
    if (!header.Decode(copy, headerLength, reason)) return Drop(reason, source);
    if ((header.securityFlags & PacketHeader::kPrivacyFlag) != 0) {
        return Drop(MessageDropReason::kPrivacyUnsupported, source);
    }
    if (header.GetSessionType() == PacketHeader::SessionType::kGroup) {
        return Drop(MessageDropReason::kGroupUnsupported, source);
    }
    if (header.destination == PacketHeader::Destination::kGroup) {
        return Drop(MessageDropReason::kInvalidAddressing, source);
    }
    if (header.IsUnsecured()) {
        ReceiveUnsecured(source, header, copy, headerLength);
    } else {
        ReceiveSecure(source, header, copy, headerLength);
    }
}

bool SessionManager::DecodePayload(const PeerAddress& source, ByteSpan payload, PayloadHeader& header,
                                   ByteSpan& appPayload) {
    size_t length = 0;
    MessageDropReason reason = MessageDropReason::kCount;
    if (!header.Decode(payload, length, reason)) {
        Drop(reason, source);
        return false;
    }
    appPayload = payload.SubSpan(length);
    return true;
}

void SessionManager::ReceiveUnsecured(const PeerAddress& source, const PacketHeader& header, ByteSpan msg,
                                      size_t headerLength) {
    // The initiator names itself, the responder names the initiator; nothing else is allowed.
    const bool fromInitiator = header.hasSourceNodeId && header.sourceNodeId != kUndefinedNodeId &&
                               header.destination == PacketHeader::Destination::kNone;
    const bool toInitiator =
        !header.hasSourceNodeId && header.destination == PacketHeader::Destination::kNode;
    if (!fromInitiator && !toInitiator) return Drop(MessageDropReason::kInvalidAddressing, source);
    // Checked before a session is taken for the peer.
    PayloadHeader payloadHeader;
    ByteSpan appPayload;
    if (!DecodePayload(source, msg.SubSpan(headerLength), payloadHeader, appPayload)) return;

    UnauthenticatedSession* session = nullptr;
    if (fromInitiator) {
        session = FindOrCreateResponderSession(source, header.sourceNodeId);
        if (session == nullptr) return Drop(MessageDropReason::kNoSession, source);
    } else {
        for (UnauthenticatedSession& candidate : mUnauthenticatedSessions) {
            if (candidate.mInUse && candidate.mRole == UnauthenticatedSession::Role::kInitiator &&
                candidate.mEphemeralInitiatorNodeId == header.destinationNodeId) {
                session = &candidate;
            }
        }
        if (session == nullptr) return Drop(MessageDropReason::kUnknownSession, source);
    }

    const bool duplicate = session->GetPeerMessageCounter().IsDuplicateUnencrypted(header.messageCounter);
    if (duplicate) Drop(MessageDropReason::kDuplicate, source);
    session->mLastUse = Now();
    session->SetPeerAddress(source);
    session->MarkActiveRx();
    if (Deliver(header, payloadHeader, *session, duplicate, appPayload) && session->mInUse) {
        session->GetPeerMessageCounter().CommitUnencrypted(header.messageCounter);
    }
}

void SessionManager::ReceiveSecure(const PeerAddress& source, const PacketHeader& header, ByteSpan msg,
                                   size_t headerLength) {
    SecureSession* session = FindSecureSessionByLocalId(header.sessionId);
    if (session == nullptr) return Drop(MessageDropReason::kUnknownSession, source);
    const size_t rest = msg.size() - headerLength;
    if (rest < kMICLength) return Drop(MessageDropReason::kTooShortForMIC, source);
    const size_t sealed = rest - kMICLength;
    uint8_t* payload = mReceiveBuffer + headerLength;
    if (!session->GetCryptoContext()
             .Decrypt(msg.SubSpan(0, headerLength), header, session->PeerNonceNodeId(), payload, sealed,
                      payload + sealed)
             .IsSuccess()) {
        return Drop(MessageDropReason::kDecryptionFailed, source);
    }

    PayloadHeader payloadHeader;
    ByteSpan appPayload;
    if (!DecodePayload(source, ByteSpan(payload, sealed), payloadHeader, appPayload)) return;
    const bool duplicate = session->GetPeerMessageCounter().IsDuplicateEncrypted(header.messageCounter);
    if (duplicate) Drop(MessageDropReason::kDuplicate, source);
    // An authentic message tells where the peer is now.
    session->SetPeerAddress(source);
    session->MarkActiveRx();
    if (Deliver(header, payloadHeader, *session, duplicate, appPayload) && session->mInUse) {
        session->GetPeerMessageCounter().CommitEncrypted(header.messageCounter);
    }
}

bool SessionManager::Deliver(const PacketHeader& header, const PayloadHeader& payloadHeader, Session& session,
                             bool duplicate, ByteSpan appPayload) {
    if (mDelegate == nullptr) return !duplicate;
    const bool taken = mDelegate->OnMessageReceived(header, payloadHeader, session,
                                                    duplicate ? SessionMessageDelegate::DuplicateMessage::kYes
                                                              : SessionMessageDelegate::DuplicateMessage::kNo,
                                                    appPayload);
    // A duplicate's counter is recorded already.
    return taken && !duplicate;
}

}  // namespace chip
