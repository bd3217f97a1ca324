// PASE as the responder: the messages of commissioners, as the device's exchange layer hands them to a
// PASESession waiting for pairing with the PASE tests' verifier. The input is a sequence of messages,
// each a length byte and its bytes. The first byte of a message says what it is: bits 0-1 the message
// type (PBKDFParamRequest, Pake1, Pake3 or a status report), bit 2 a new initiator, bit 3 a new
// exchange, bit 4 the vectors' message of that type instead of the rest (so that later inputs meet an
// attempt under way); the rest is its payload, sent in the clear as a commissioner's unsecured session
// would.
//
// No PASE session is ever established, since the device's answers never reach the initiator that would
// need them to confirm the passcode; an attempt under way always has its exchange. Every input starts
// from fresh managers and a fresh wait.
#include <cstdint>
#include <span>

#include "fuzz_board.h"
#include "fuzz_matter.h"
#include "matter/secure_channel/PASESession.h"
#include "matter/transport/ExchangeMgr.h"
#include "matter/transport/SessionManager.h"
#include "pase_vectors.h"
#include "vexa_hal_random.h"
#include "vexa_sim.h"

namespace {

using chip::ByteSpan;
using chip::Protocols::SecureChannel::MsgType;
namespace v = pase_vectors;

class Delegate : public chip::SessionEstablishmentDelegate {
public:
    uint32_t established = 0;
    void OnSessionEstablished(const chip::SecureSession&) override { ++established; }
};

constexpr MsgType kTypes[] = {MsgType::PBKDFParamRequest, MsgType::PASE_Pake1, MsgType::PASE_Pake3,
                              MsgType::StatusReport};
// The vectors' message of each type; a status report has none.
const ByteSpan kVectorMessages[] = {ByteSpan(v::kPBKDFParamRequest), ByteSpan(v::kPake1), ByteSpan(v::kPake3),
                                    ByteSpan()};

fuzz_matter::StillLayer g_layer;
fuzz_matter::NullTransport g_device_transport, g_peer_transport;
fuzz_matter::NullStorage g_storage;
chip::SessionManager g_device, g_peer;
chip::Messaging::ExchangeManager g_exchanges;
chip::PASESession g_pase;
Delegate g_delegate;
chip::UnauthenticatedSession* g_initiator;
uint16_t g_exchange_id;
chip::Transport::PeerAddress g_peer_address, g_device_address;

void start() {
    if (!g_device.Init(g_layer, g_device_transport, g_storage).IsSuccess() ||
        !g_peer.Init(g_layer, g_peer_transport, g_storage).IsSuccess() ||
        !g_exchanges.Init(g_device).IsSuccess() ||
        !g_pase
             .WaitForPairing(g_device, g_exchanges, ByteSpan(v::kVerifier), v::kIterations,
                             ByteSpan(v::kSalt), &g_delegate)
             .IsSuccess()) {
        fuzz::fail("the responder did not start");
    }
    g_initiator = nullptr;
    g_exchange_id = 0;
    g_delegate.established = 0;
}

void stop() {
    g_pase.Clear();
    g_exchanges.Shutdown();
    g_device.Shutdown();
    g_peer.Shutdown();
}

void bring_up() {
    // The DRBG draws on the chip's random generator for the responder's own values.
    vexa_sim::run_task([] { vexa_hal_random_init(); });
    g_peer_address = fuzz_matter::peer_address();
    chip::Inet::IPAddress ip = g_peer_address.GetIPAddress();
    ip.Addr[15] = 2;
    g_device_address = chip::Transport::PeerAddress::UDP(ip, 5540);
}

void feed(std::span<const uint8_t> message) {
    if (message.empty()) return;
    const uint8_t selector = message[0];
    if (g_initiator == nullptr || (selector & 0x04) != 0) {
        g_initiator = g_peer.CreateUnauthenticatedSession(g_device_address);
        if (g_initiator == nullptr) return;
    }
    if (g_exchange_id == 0 || (selector & 0x08) != 0) ++g_exchange_id;
    chip::PayloadHeader header;
    header.exchangeFlags = chip::PayloadHeader::kInitiatorFlag | chip::PayloadHeader::kNeedsAckFlag;
    header.messageType = uint8_t(kTypes[selector & 0x03]);
    header.exchangeId = g_exchange_id;
    const auto rest = message.subspan(1);
    const ByteSpan payload =
        (selector & 0x10) != 0 ? kVectorMessages[selector & 0x03] : ByteSpan(rest.data(), rest.size());
    static chip::EncryptedPacket packet;
    if (!g_peer.PrepareMessage(*g_initiator, header, payload, packet).IsSuccess()) return;
    g_device.HandleMessageReceived(g_peer_address, packet.Span());
    if (g_delegate.established != 0) fuzz::fail("a PASE session without the passcode's confirmation");
    if (g_pase.IsPairing() && g_exchanges.ActiveExchangeCount() == 0)
        fuzz::fail("an attempt under way without its exchange");
}

}  // namespace

const fuzz::Target fuzz::target = {fuzz_matter::early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start();
    fuzz::for_each_message(std::span<const uint8_t>(data, size), feed);
    stop();
    return 0;
}
