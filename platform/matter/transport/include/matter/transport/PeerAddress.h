#pragma once

// Where a message comes from or goes to: an IPv6 address, a UDP port and the interface the peer is
// reached on. A link-local address names nothing without its interface, so the interface travels with
// every address.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "matter/InetInterface.h"

namespace chip {
namespace Inet {

// No interface: the address needs none, or any will do.
inline constexpr InterfaceId kAnyInterface = InterfaceId();

struct IPAddress {
    // Network byte order.
    uint8_t Addr[16] = {};

    bool IsLinkLocal() const { return Addr[0] == 0xFE && (Addr[1] & 0xC0) == 0x80; }
    friend bool operator==(const IPAddress& a, const IPAddress& b) { return memcmp(a.Addr, b.Addr, 16) == 0; }
};

}  // namespace Inet

namespace Transport {

enum class Type : uint8_t {
    kUndefined = 0,
    kUdp = 1,
};

class PeerAddress {
public:
    // "UDP:[" address "%" interface "]:" port and the terminator.
    static constexpr size_t kMaxToStringSize = 5 + 39 + 4 + 2 + 5 + 1;

    constexpr PeerAddress() = default;

    static PeerAddress UDP(const Inet::IPAddress& address, uint16_t port,
                           Inet::InterfaceId interface = Inet::kAnyInterface) {
        PeerAddress peer;
        peer.mType = Type::kUdp;
        peer.mAddress = address;
        peer.mPort = port;
        peer.mInterface = interface;
        return peer;
    }

    Type GetTransportType() const { return mType; }
    bool IsInitialized() const { return mType != Type::kUndefined; }
    const Inet::IPAddress& GetIPAddress() const { return mAddress; }
    uint16_t GetPort() const { return mPort; }
    Inet::InterfaceId GetInterface() const { return mInterface; }

    friend bool operator==(const PeerAddress& a, const PeerAddress& b) {
        return a.mType == b.mType && a.mAddress == b.mAddress && a.mPort == b.mPort &&
               a.mInterface == b.mInterface;
    }

    // "UDP:[fe80::1%2]:5540"; cut to size, always terminated.
    void ToString(char* buf, size_t size) const;

private:
    Type mType = Type::kUndefined;
    Inet::InterfaceId mInterface = Inet::kAnyInterface;
    uint16_t mPort = 0;
    Inet::IPAddress mAddress;
};

}  // namespace Transport
}  // namespace chip
