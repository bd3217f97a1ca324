#include "matter/transport/UDPTransport.h"

#include <string.h>

extern "C" {
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
}

#include "matter/CodeUtils.h"
#include "matter/LambdaBridge.h"
#include "matter/Logging.h"

namespace chip {
namespace Transport {
namespace {

CHIP_ERROR LwIPError(err_t err) {
    return ChipError(ChipError::Range::kLwIP, uint32_t(-int(err)));
}

void OnUdpReceive(void* arg, udp_pcb*, pbuf* p, const ip_addr_t* addr, u16_t port) {
    Inet::IPAddress address;
    memcpy(address.Addr, ip_2_ip6(addr)->addr, sizeof(address.Addr));
    const netif* in = ip_current_input_netif();
    const Inet::InterfaceId interface = in != nullptr ? Inet::InterfaceId(in) : Inet::kAnyInterface;
    static_cast<UDP*>(arg)->OnDatagram(p, PeerAddress::UDP(address, port, interface));
    pbuf_free(p);
}

// The interface's netif while lwIP still has it, else null; under the core lock.
netif* RegisteredNetif(Inet::InterfaceId interface) {
    netif* candidate = nullptr;
    NETIF_FOREACH(candidate) {
        if (candidate == interface.GetPlatformInterface()) return candidate;
    }
    return nullptr;
}

}  // namespace

CHIP_ERROR UDP::Init(System::Layer& systemLayer, const ListenParameters& params) {
    VerifyOrReturnError(mPcb == nullptr, CHIP_ERROR_INCORRECT_STATE);
    CHIP_ERROR result = CHIP_NO_ERROR;
    LOCK_TCPIP_CORE();
    netif* bound = nullptr;
    udp_pcb* pcb = nullptr;
    if (params.interface != Inet::kAnyInterface) {
        bound = RegisteredNetif(params.interface);
        if (bound == nullptr) result = CHIP_ERROR_INVALID_ARGUMENT;
    }
    if (result.IsSuccess()) {
        pcb = udp_new_ip_type(IPADDR_TYPE_V6);
        if (pcb == nullptr) result = CHIP_ERROR_NO_MEMORY;
    }
    if (result.IsSuccess()) {
        const err_t err = udp_bind(pcb, IP6_ADDR_ANY, params.port);
        if (err != ERR_OK) {
            udp_remove(pcb);
            result = LwIPError(err);
        }
    }
    if (result.IsSuccess()) {
        if (bound != nullptr) udp_bind_netif(pcb, bound);
        mSystemLayer = &systemLayer;
        mPort = pcb->local_port;
        udp_recv(pcb, OnUdpReceive, this);
        mPcb = pcb;
    }
    UNLOCK_TCPIP_CORE();
    return result;
}

void UDP::Close() {
    if (mPcb == nullptr) return;
    LOCK_TCPIP_CORE();
    udp_remove(mPcb);
    mPcb = nullptr;
    UNLOCK_TCPIP_CORE();
}

void UDP::OnDatagram(pbuf* p, const PeerAddress& source) {
    ++mCounts.received;
    if (p->tot_len > kMaxMessageSize) {
        ++mCounts.droppedTooLong;
        return;
    }
    for (size_t i = 0; i < kReceiveSlots; ++i) {
        Slot& slot = mSlots[i];
        uint8_t expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
        slot.source = source;
        slot.length = pbuf_copy_partial(p, slot.data, p->tot_len, 0);
        slot.state = kFull;
        LambdaBridge bridge;
        bridge.Initialize([this, i] { Deliver(i); });
        if (!System::PlatformEventing::ScheduleLambdaBridge(*mSystemLayer,
                                                            static_cast<LambdaBridge&&>(bridge))
                 .IsSuccess()) {
            slot.state = kFree;
            ++mCounts.droppedPostFailed;
        }
        return;
    }
    ++mCounts.droppedNoSlot;
}

void UDP::Deliver(size_t index) {
    Slot& slot = mSlots[index];
    if (slot.state != kFull) return;
    if (mPcb != nullptr) HandleMessageReceived(slot.source, ByteSpan(slot.data, slot.length));
    slot.state = kFree;
}

CHIP_ERROR UDP::SendMessage(const PeerAddress& address, ByteSpan msg) {
    VerifyOrReturnError(address.GetTransportType() == Type::kUdp, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(msg.size() <= kMaxMessageSize, CHIP_ERROR_MESSAGE_TOO_LONG);
    VerifyOrReturnError(mPcb != nullptr, CHIP_ERROR_INCORRECT_STATE);

    ip_addr_t destination;
    memset(&destination, 0, sizeof(destination));
    memcpy(ip_2_ip6(&destination)->addr, address.GetIPAddress().Addr, 16);
    IP_SET_TYPE_VAL(destination, IPADDR_TYPE_V6);
    CHIP_ERROR result = CHIP_NO_ERROR;
    LOCK_TCPIP_CORE();
    pbuf* p = pbuf_alloc(PBUF_TRANSPORT, u16_t(msg.size()), PBUF_RAM);
    if (p == nullptr) {
        result = CHIP_ERROR_NO_MEMORY;
    } else {
        if (!msg.empty()) pbuf_take(p, msg.data(), u16_t(msg.size()));
        netif* out =
            address.GetInterface() != Inet::kAnyInterface ? RegisteredNetif(address.GetInterface()) : nullptr;
#if LWIP_IPV6_SCOPES
        // A link-local address is only meaningful with the interface it was seen on.
        if (out != nullptr && address.GetIPAddress().IsLinkLocal())
            ip6_addr_set_zone(ip_2_ip6(&destination), netif_get_index(out));
#endif
        err_t err = ERR_OK;
        if (address.GetInterface() != Inet::kAnyInterface && out == nullptr) {
            err = ERR_RTE;
        } else if (out != nullptr) {
            err = udp_sendto_if(mPcb, p, &destination, address.GetPort(), out);
        } else {
            err = udp_sendto(mPcb, p, &destination, address.GetPort());
        }
        pbuf_free(p);
        if (err != ERR_OK) result = err == ERR_MEM ? CHIP_ERROR_NO_MEMORY : LwIPError(err);
    }
    UNLOCK_TCPIP_CORE();
    if (result.IsSuccess()) {
        ++mCounts.sent;
    } else {
        ++mCounts.sendFailures;
        ChipLogDetail(Inet, "UDP send failed: %s", ErrorStr(result));
    }
    return result;
}

}  // namespace Transport
}  // namespace chip
