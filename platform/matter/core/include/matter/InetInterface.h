#pragma once

// The network interfaces of the IP stack and their IPv6 addresses, walked in the stack's own order.
// The iterators hold the stack's interface records between calls: the caller holds the TCP/IP core
// lock (LOCK_TCPIP_CORE) from the iterator's creation to its last use.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"

namespace chip {
namespace Inet {

class InterfaceId {
public:
    constexpr InterfaceId() = default;
    constexpr explicit InterfaceId(const void* platformInterface) : mPlatformInterface(platformInterface) {}
    constexpr bool IsPresent() const { return mPlatformInterface != nullptr; }
    constexpr const void* GetPlatformInterface() const { return mPlatformInterface; }
    friend constexpr bool operator==(InterfaceId a, InterfaceId b) {
        return a.mPlatformInterface == b.mPlatformInterface;
    }

private:
    const void* mPlatformInterface = nullptr;
};

enum class InterfaceType : uint8_t {
    Unknown = 0,
    WiFi = 1,
    Ethernet = 2,
    Cellular = 3,
    Thread = 4,
};

class InterfaceIterator {
public:
    // At the first interface, if any.
    InterfaceIterator();

    bool HasCurrent() const { return mCurrent != nullptr; }
    // False once past the last interface.
    bool Next();
    InterfaceId GetInterfaceId() const { return InterfaceId(mCurrent); }
    // The two-letter name and the number ("WL0"); BUFFER_TOO_SMALL when it does not fit with its terminator.
    CHIP_ERROR GetInterfaceName(char* nameBuf, size_t nameBufSize) const;
    // NOT_IMPLEMENTED: the IP stack does not record what link an interface runs on.
    CHIP_ERROR GetInterfaceType(InterfaceType& type) const;
    // The link-layer address into addressBuffer; BUFFER_TOO_SMALL when it is longer than
    // addressBufferSize, INCORRECT_STATE past the last interface.
    CHIP_ERROR GetHardwareAddress(uint8_t* addressBuffer, uint8_t& addressSize,
                                  uint8_t addressBufferSize) const;

private:
    const void* mCurrent;
};

// Every valid IPv6 address of every interface, interface by interface.
class InterfaceAddressIterator {
public:
    InterfaceAddressIterator();

    bool HasCurrent() const { return mInterface != nullptr; }
    bool Next();
    InterfaceId GetInterfaceId() const { return InterfaceId(mInterface); }
    // The 16 address bytes in network order; INCORRECT_STATE past the last address.
    CHIP_ERROR GetIPv6Address(uint8_t (&address)[16]) const;

private:
    // Moves to the first valid address at or after (mInterface, mIndex).
    void Settle();

    const void* mInterface;
    int mIndex = 0;
};

}  // namespace Inet
}  // namespace chip
