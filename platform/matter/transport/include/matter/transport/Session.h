#pragma once

// Sessions: an unsecured one per peer for session establishment, and secure ones whose keys PASE or
// CASE derived. A session knows its peer's address, counters and reliable-messaging intervals.

#include <stdint.h>

#include <array>

#include "matter/SystemClock.h"
#include "matter/transport/CryptoContext.h"
#include "matter/transport/MessageCounter.h"
#include "matter/transport/MessageHeader.h"
#include "matter/transport/PeerAddress.h"
#include "matter/transport/ReliableMessageProtocolConfig.h"

namespace chip {

class SessionManager;

// A NOC names at most this many CASE authenticated tags.
inline constexpr size_t kMaxPeerCATs = 3;
using PeerCATs = std::array<uint32_t, kMaxPeerCATs>;

class Session {
public:
    enum class SessionType : uint8_t {
        kUnauthenticated,
        kSecure,
    };

    SessionType GetSessionType() const { return mSessionType; }
    bool IsSecure() const { return mSessionType == SessionType::kSecure; }

    const Transport::PeerAddress& GetPeerAddress() const { return mPeerAddress; }
    void SetPeerAddress(const Transport::PeerAddress& address) { mPeerAddress = address; }
    const ReliableMessageProtocolConfig& GetRemoteMRPConfig() const { return mRemoteMRPConfig; }
    void SetRemoteMRPConfig(const ReliableMessageProtocolConfig& config) { mRemoteMRPConfig = config; }

    // Marks that an authentic message came from the peer now.
    void MarkActiveRx();
    // The peer sent something within its active threshold.
    bool IsPeerActive() const;
    // The base of the peer's retransmission wait: its active interval while active, else its idle one.
    System::Clock::Milliseconds32 GetRetransmissionBase() const {
        return IsPeerActive() ? mRemoteMRPConfig.activeRetransTimeout : mRemoteMRPConfig.idleRetransTimeout;
    }

    // Exchanges that use the session hold it; an unsecured session in use is never reused for another
    // peer.
    void Retain() { ++mHolders; }
    void Release() {
        if (mHolders > 0) --mHolders;
    }
    uint16_t HolderCount() const { return mHolders; }
    // Subscriptions established on the session: it is among the last to be evicted while it has one.
    void AddSubscription() { ++mSubscriptions; }
    void RemoveSubscription() {
        if (mSubscriptions > 0) --mSubscriptions;
    }
    uint16_t SubscriptionCount() const { return mSubscriptions; }

protected:
    friend class SessionManager;
    explicit Session(SessionType type) : mSessionType(type) {}
    void ResetBase();

    SessionType mSessionType;
    uint16_t mHolders = 0;
    uint16_t mSubscriptions = 0;
    bool mEverActive = false;
    System::Clock::Timestamp mLastActivity{0};
    Transport::PeerAddress mPeerAddress;
    ReliableMessageProtocolConfig mRemoteMRPConfig;
};

class UnauthenticatedSession : public Session {
public:
    enum class Role : uint8_t {
        kInitiator,
        kResponder,
    };

    UnauthenticatedSession() : Session(SessionType::kUnauthenticated) {}

    Role GetRole() const { return mRole; }
    // The initiator's random node id, which both directions carry.
    NodeId GetEphemeralInitiatorNodeId() const { return mEphemeralInitiatorNodeId; }
    PeerMessageCounter& GetPeerMessageCounter() { return mPeerCounter; }
    System::Clock::Timestamp GetLastUse() const { return mLastUse; }

private:
    friend class SessionManager;
    bool mInUse = false;
    Role mRole = Role::kResponder;
    NodeId mEphemeralInitiatorNodeId = kUndefinedNodeId;
    System::Clock::Timestamp mLastUse{0};
    PeerMessageCounter mPeerCounter;
};

class SecureSession : public Session {
public:
    enum class Type : uint8_t {
        kPASE,
        kCASE,
    };

    SecureSession() : Session(SessionType::kSecure) {}

    Type GetSecureSessionType() const { return mType; }
    uint16_t GetLocalSessionId() const { return mLocalSessionId; }
    uint16_t GetPeerSessionId() const { return mPeerSessionId; }
    NodeId GetLocalNodeId() const { return mLocalNodeId; }
    NodeId GetPeerNodeId() const { return mPeerNodeId; }
    uint8_t GetFabricIndex() const { return mFabricIndex; }
    // A PASE session joins the fabric its commissioning added, so that the rest of the commissioning on
    // it acts on that fabric.
    void SetFabricIndex(uint8_t fabricIndex) { mFabricIndex = fabricIndex; }
    bool IsInitiator() const { return mInitiator; }

    LocalSessionMessageCounter& GetLocalMessageCounter() { return mLocalCounter; }
    PeerMessageCounter& GetPeerMessageCounter() { return mPeerCounter; }
    const CryptoContext& GetCryptoContext() const { return mCrypto; }
    // The challenge that device attestation signs over, derived with the session's keys.
    ByteSpan GetAttestationChallenge() const { return ByteSpan(mAttestationChallenge); }
    // The CASE peer's tags from its NOC (0: unused); none for PASE.
    const PeerCATs& GetPeerCATs() const { return mPeerCATs; }

    // The node ids in the nonces: PASE sessions have none.
    NodeId LocalNonceNodeId() const { return mType == Type::kPASE ? kUndefinedNodeId : mLocalNodeId; }
    NodeId PeerNonceNodeId() const { return mType == Type::kPASE ? kUndefinedNodeId : mPeerNodeId; }

private:
    friend class SessionManager;
    bool mInUse = false;
    bool mInitiator = false;
    Type mType = Type::kPASE;
    uint8_t mFabricIndex = 0;
    uint16_t mLocalSessionId = 0;
    uint16_t mPeerSessionId = 0;
    NodeId mLocalNodeId = kUndefinedNodeId;
    NodeId mPeerNodeId = kUndefinedNodeId;
    CryptoContext mCrypto;
    uint8_t mAttestationChallenge[Crypto::kAES_CCM128_Key_Length] = {};
    PeerCATs mPeerCATs{};
    LocalSessionMessageCounter mLocalCounter;
    PeerMessageCounter mPeerCounter;
};

}  // namespace chip
