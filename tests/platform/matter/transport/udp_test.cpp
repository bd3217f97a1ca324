// Two stack instances over lwIP: each on a UDP end point of its own interface, the two interfaces wired
// to each other by a test link that can lose chosen UDP datagrams. A reliable secure request and its
// answer cross lwIP, a lost datagram is retransmitted, and the peer's address keeps its interface.
#include <gtest/gtest.h>
#include <string.h>

extern "C" {
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
}

#include "lwip_wire.h"
#include "matter/InetInterface.h"
#include "matter/PlatformManager.h"
#include "matter/transport/ExchangeMgr.h"
#include "matter/transport/UDPTransport.h"
#include "matter_test_support.h"
#include "transport_test_support.h"
#include "vexa_sim.h"

namespace {

using chip::ByteSpan;
using chip::Transport::PeerAddress;

// UDP datagrams still to lose and those seen, per sending end.
int lose_udp[2] = {0, 0};
int udp_seen[2] = {0, 0};

bool count_and_lose(int side, pbuf* p) {
    uint8_t next_header = 0;
    if (pbuf_copy_partial(p, &next_header, 1, 6) != 1 || next_header != 17) return false;
    ++udp_seen[side];
    if (lose_udp[side] == 0) return false;
    --lose_udp[side];
    return true;
}

struct UdpNode {
    chip::Transport::UDP udp;
    transport_test::MemoryStorage storage;
    chip::SessionManager sessions;
    chip::Messaging::ExchangeManager exchanges;
};
UdpNode a, b;

class OverLwIP : public ::testing::Test {
protected:
    chip::Inet::InterfaceId interface_a, interface_b;
    // A netif lwIP never had, as one that has gone.
    netif gone{};
    transport_test::RecordingDelegate a_delegate, b_delegate;
    transport_test::SessionPair pair;

    void SetUp() override {
        // The boot starts lwIP's TCP/IP thread, as the board's network start hook does.
        matter_test::boot();
        ASSERT_TRUE(vexa_sim::run_task([&] {
            LOCK_TCPIP_CORE();
            lwip_wire::wire().tap = count_and_lose;
            lwip_wire::add_end(0, 0xA);
            lwip_wire::add_end(1, 0xB);
            interface_a = chip::Inet::InterfaceId(&lwip_wire::wire().ends[0]);
            interface_b = chip::Inet::InterfaceId(&lwip_wire::wire().ends[1]);
            UNLOCK_TCPIP_CORE();
        }));
        ASSERT_EQ(matter_test::start_stack(), CHIP_NO_ERROR);
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            chip::System::Layer& layer = chip::DeviceLayer::SystemLayer();
            ASSERT_EQ(a.udp.Init(layer, {chip::Transport::kMatterPort, interface_a}), CHIP_NO_ERROR);
            ASSERT_EQ(b.udp.Init(layer, {chip::Transport::kMatterPort + 1, interface_b}), CHIP_NO_ERROR);
            for (UdpNode* node : {&a, &b}) {
                ASSERT_EQ(node->sessions.Init(layer, node->udp, node->storage), CHIP_NO_ERROR);
                ASSERT_EQ(node->exchanges.Init(node->sessions), CHIP_NO_ERROR);
            }
            EXPECT_EQ(b.exchanges.RegisterUnsolicitedMessageHandlerForProtocol(
                          chip::Protocols::kInteractionModel, &b_delegate),
                      CHIP_NO_ERROR);
        }));
        pair = transport_test::make_secure_pair(a.sessions, transport_test::address(0xB, 5541, interface_a),
                                                b.sessions, transport_test::address(0xA, 5540, interface_b));
    }

    void request() {
        ASSERT_TRUE(matter_test::with_stack_lock([&] {
            chip::Messaging::ExchangeContext* ec = a.exchanges.NewContext(*pair.a, &a_delegate);
            ASSERT_NE(ec, nullptr);
            const uint8_t body[] = {0x15, 0x18};
            EXPECT_EQ(ec->SendMessage(chip::Protocols::kInteractionModel, 0x02, ByteSpan(body),
                                      chip::Messaging::SendMessageFlags::kExpectResponse),
                      CHIP_NO_ERROR);
        }));
    }
};

TEST_F(OverLwIP, ReliableSecureRequestAndAnswerCrossLwIPWithALostDatagramRetransmitted) {
    b_delegate.reply = true;
    lose_udp[0] = 1;
    request();
    ASSERT_TRUE(vexa_sim::run_until([&] { return a_delegate.received.size() == 1; }, 5000));
    vexa_sim::run_for(500);

    ASSERT_EQ(b_delegate.received.size(), 1u);
    EXPECT_EQ(b_delegate.received[0].payload, (std::vector<uint8_t>{0x15, 0x18}));
    EXPECT_EQ(a_delegate.received[0].type, b_delegate.reply_type);
    EXPECT_EQ(a.exchanges.GetCounts().retransmissions, 1u);
    // The request twice, the ack of the answer; the answer once.
    EXPECT_EQ(udp_seen[0], 3);
    EXPECT_EQ(udp_seen[1], 1);
    EXPECT_EQ(a.exchanges.ActiveExchangeCount() + b.exchanges.ActiveExchangeCount(), 0u);
    EXPECT_EQ(a.exchanges.RetransmissionCount() + b.exchanges.RetransmissionCount(), 0u);
    EXPECT_EQ(a.sessions.TotalDropCount() + b.sessions.TotalDropCount(), 0u);
    EXPECT_EQ(b.udp.GetCounts().received, 2u);

    // b knows a by the address it came from, with the interface it came in on.
    EXPECT_TRUE(pair.b->GetPeerAddress() == transport_test::address(0xA, 5540, interface_b));
    char text[PeerAddress::kMaxToStringSize];
    pair.b->GetPeerAddress().ToString(text, sizeof(text));
    EXPECT_STREQ(
        text,
        ("UDP:[fe80::a%" + std::to_string(netif_get_index(&lwip_wire::wire().ends[1])) + "]:5540").c_str());
    // The interface is the one the IP stack's interface list names.
    bool listed = false;
    ASSERT_TRUE(vexa_sim::run_task([&] {
        LOCK_TCPIP_CORE();
        for (chip::Inet::InterfaceIterator it; it.HasCurrent(); it.Next())
            listed |= it.GetInterfaceId() == pair.b->GetPeerAddress().GetInterface();
        UNLOCK_TCPIP_CORE();
    }));
    EXPECT_TRUE(listed);
}

TEST_F(OverLwIP, EndPointErrorsAreReturned) {
    ASSERT_TRUE(matter_test::with_stack_lock([&] {
        chip::System::Layer& layer = chip::DeviceLayer::SystemLayer();
        chip::Transport::UDP taken, nowhere;
        EXPECT_EQ(taken.Init(layer, {chip::Transport::kMatterPort, chip::Inet::kAnyInterface}).GetRange(),
                  chip::ChipError::Range::kLwIP);
        EXPECT_EQ(nowhere.Init(layer, {0, chip::Inet::InterfaceId(&gone)}), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(a.udp.Init(layer), CHIP_ERROR_INCORRECT_STATE);
        const uint8_t byte = 0;
        EXPECT_EQ(a.udp.SendMessage(PeerAddress(), ByteSpan(&byte, 1)), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_NE(a.udp.SendMessage(transport_test::address(0xB, 5541, chip::Inet::InterfaceId(&gone)),
                                    ByteSpan(&byte, 1)),
                  CHIP_NO_ERROR);
        uint8_t big[chip::kMaxMessageSize + 1] = {};
        EXPECT_EQ(a.udp.SendMessage(transport_test::address(0xB, 5541, interface_a), ByteSpan(big)),
                  CHIP_ERROR_MESSAGE_TOO_LONG);
    }));
}

}  // namespace
