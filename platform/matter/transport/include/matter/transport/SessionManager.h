#pragma once

// The session manager: turns received datagrams into checked, opened messages for the exchange layer
// and messages of the exchange layer into datagrams. It owns a fixed number of sessions of each kind.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/PersistentStorageDelegate.h"
#include "matter/SystemLayer.h"
#include "matter/transport/MessageCounter.h"
#include "matter/transport/MessageHeader.h"
#include "matter/transport/Session.h"
#include "matter/transport/TransportBase.h"

namespace chip {

// A message as it goes on the wire: headers, payload and tag.
struct EncryptedPacket {
    uint8_t data[kMaxMessageSize];
    size_t length = 0;
    uint32_t messageCounter = 0;
    ByteSpan Span() const { return ByteSpan(data, length); }
};

class SessionMessageDelegate {
public:
    enum class DuplicateMessage : uint8_t { kNo, kYes };
    virtual ~SessionMessageDelegate() = default;
    // An authentic message; a duplicate is passed on only so that it can be acknowledged again. False
    // refuses the message for want of room: its counter is not recorded, so a retransmission is taken.
    virtual bool OnMessageReceived(const PacketHeader& packetHeader, const PayloadHeader& payloadHeader,
                                   Session& session, DuplicateMessage duplicate, ByteSpan payload) = 0;
    // The session is about to go: nothing may use it after this returns.
    virtual void OnSessionReleased(Session& session) = 0;
};

struct SecureSessionParams {
    SecureSession::Type type = SecureSession::Type::kPASE;
    bool isInitiator = false;
    uint16_t localSessionId = 0;
    uint16_t peerSessionId = 0;
    NodeId localNodeId = kUndefinedNodeId;
    NodeId peerNodeId = kUndefinedNodeId;
    uint8_t fabricIndex = 0;
    Transport::PeerAddress peerAddress;
    ReliableMessageProtocolConfig remoteMRPConfig;
    // The initiator-to-responder and responder-to-initiator keys.
    const CryptoContext::Key* i2rKey = nullptr;
    const CryptoContext::Key* r2iKey = nullptr;
    // 16 bytes, or none (zeros).
    const CryptoContext::Key* attestationChallenge = nullptr;
    PeerCATs peerCATs{};
};

class SessionManager : public Transport::RawTransportDelegate {
public:
    // The CASE sessions each fabric is promised, for as many fabrics as the device holds, and one
    // commissioning's PASE session.
    static constexpr size_t kCaseSessionsPerFabric = 3;
    static constexpr size_t kMaxFabrics = 5;
    static constexpr size_t kMaxSecureSessions = kCaseSessionsPerFabric * kMaxFabrics + 1;
    static constexpr size_t kMaxUnauthenticatedSessions = 4;

    // storage keeps the counter of unsecured messages.
    CHIP_ERROR Init(System::Layer& systemLayer, Transport::Base& transport,
                    PersistentStorageDelegate& storage);
    // Releases every session (the delegate hears of each) and lets go of the transport.
    void Shutdown();
    void SetMessageDelegate(SessionMessageDelegate* delegate) { mDelegate = delegate; }
    System::Layer* SystemLayer() const { return mSystemLayer; }

    // A random local session id that no session uses. When every session is taken one that no exchange
    // holds and that is not a PASE session is expired (the delegate hears of it): of the fabric with the
    // most sessions, one without a subscription before one with, then the least recently used (by its
    // last authentic message, or its start); NO_MEMORY when there is none.
    CHIP_ERROR AllocateSessionId(uint16_t& id);
    // nullptr when the table is full of sessions that cannot be evicted (as above) or the parameters are
    // wrong (no keys, session id 0 or in use).
    SecureSession* CreateSecureSession(const SecureSessionParams& params);
    SecureSession* FindSecureSessionByLocalId(uint16_t localSessionId);
    // The delegate hears of it first; the slot is free afterwards.
    void ExpireSession(Session& session);
    // Every secure session on the fabric, each as ExpireSession does; 0 (no fabric yet, as a PASE
    // session is) expires nothing.
    void ExpireAllSessionsForFabric(uint8_t fabricIndex);

    // A session for talking to a peer in the clear as the initiator, with a fresh random node id.
    UnauthenticatedSession* CreateUnauthenticatedSession(const Transport::PeerAddress& peer);

    // Encodes, and for a secure session seals, a message with the session's next counter.
    CHIP_ERROR PrepareMessage(Session& session, const PayloadHeader& payloadHeader, ByteSpan payload,
                              EncryptedPacket& out);
    // Sends a prepared message (again, for a retransmission) to the session's peer.
    CHIP_ERROR SendPreparedMessage(Session& session, ByteSpan message);

    void HandleMessageReceived(const Transport::PeerAddress& source, ByteSpan msg) override;

    uint32_t DropCount(MessageDropReason reason) const { return mDropCounts[size_t(reason)]; }
    uint32_t TotalDropCount() const;
    uint32_t ReceivedCount() const { return mReceived; }
    PersistedGlobalMessageCounter& GlobalUnencryptedCounter() { return mGlobalUnencryptedCounter; }

private:
    void Drop(MessageDropReason reason, const Transport::PeerAddress& source);
    void ReceiveUnsecured(const Transport::PeerAddress& source, const PacketHeader& header, ByteSpan msg,
                          size_t headerLength);
    void ReceiveSecure(const Transport::PeerAddress& source, const PacketHeader& header, ByteSpan msg,
                       size_t headerLength);
    bool DecodePayload(const Transport::PeerAddress& source, ByteSpan payload, PayloadHeader& header,
                       ByteSpan& appPayload);
    // Hands the message to the delegate; true when its counter is to be recorded.
    bool Deliver(const PacketHeader& header, const PayloadHeader& payloadHeader, Session& session,
                 bool duplicate, ByteSpan appPayload);
    UnauthenticatedSession* FindOrCreateResponderSession(const Transport::PeerAddress& source,
                                                         NodeId ephemeralNodeId);
    UnauthenticatedSession* AllocateUnauthenticated(UnauthenticatedSession::Role role, NodeId ephemeralNodeId,
                                                    const Transport::PeerAddress& peer);
    void ReleaseSession(Session& session);
    // The session that may go first (see AllocateSessionId), expired; nullptr when none may.
    SecureSession* Evict();

    System::Layer* mSystemLayer = nullptr;
    Transport::Base* mTransport = nullptr;
    SessionMessageDelegate* mDelegate = nullptr;
    PersistedGlobalMessageCounter mGlobalUnencryptedCounter;
    SecureSession mSecureSessions[kMaxSecureSessions];
    UnauthenticatedSession mUnauthenticatedSessions[kMaxUnauthenticatedSessions];
    uint32_t mDropCounts[size_t(MessageDropReason::kCount)] = {};
    uint32_t mReceived = 0;
    // The received datagram is opened here, never in the transport's buffer.
    uint8_t mReceiveBuffer[kMaxMessageSize];
};

}  // namespace chip
