#include "matter/InetInterface.h"

#include <stdio.h>
#include <string.h>

extern "C" {
#include "lwip/netif.h"
}

#include "matter/CodeUtils.h"

namespace chip {
namespace Inet {
namespace {

const struct netif* AsNetif(const void* platformInterface) {
    return static_cast<const struct netif*>(platformInterface);
}

}  // namespace

InterfaceIterator::InterfaceIterator() : mCurrent(netif_list) {}

bool InterfaceIterator::Next() {
    if (mCurrent != nullptr) mCurrent = AsNetif(mCurrent)->next;
    return mCurrent != nullptr;
}

CHIP_ERROR InterfaceIterator::GetInterfaceName(char* nameBuf, size_t nameBufSize) const {
    VerifyOrReturnError(mCurrent != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const struct netif* netif = AsNetif(mCurrent);
    const int length = snprintf(nameBuf, nameBufSize, "%c%c%u", netif->name[0], netif->name[1],
                                static_cast<unsigned>(netif->num));
    VerifyOrReturnError(length >= 0 && static_cast<size_t>(length) < nameBufSize,
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR InterfaceIterator::GetInterfaceType(InterfaceType&) const {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR InterfaceIterator::GetHardwareAddress(uint8_t* addressBuffer, uint8_t& addressSize,
                                                 uint8_t addressBufferSize) const {
    VerifyOrReturnError(mCurrent != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(addressBuffer != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    const struct netif* netif = AsNetif(mCurrent);
    VerifyOrReturnError(netif->hwaddr_len <= addressBufferSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(addressBuffer, netif->hwaddr, netif->hwaddr_len);
    addressSize = netif->hwaddr_len;
    return CHIP_NO_ERROR;
}

InterfaceAddressIterator::InterfaceAddressIterator() : mInterface(netif_list) {
    Settle();
}

void InterfaceAddressIterator::Settle() {
    while (mInterface != nullptr) {
        const struct netif* netif = AsNetif(mInterface);
        for (; mIndex < LWIP_IPV6_NUM_ADDRESSES; ++mIndex) {
            if (ip6_addr_isvalid(netif_ip6_addr_state(netif, mIndex))) return;
        }
        mInterface = netif->next;
        mIndex = 0;
    }
}

bool InterfaceAddressIterator::Next() {
    if (mInterface == nullptr) return false;
    ++mIndex;
    Settle();
    return mInterface != nullptr;
}

CHIP_ERROR InterfaceAddressIterator::GetIPv6Address(uint8_t (&address)[16]) const {
    VerifyOrReturnError(mInterface != nullptr, CHIP_ERROR_INCORRECT_STATE);
    memcpy(address, netif_ip6_addr(AsNetif(mInterface), mIndex)->addr, sizeof(address));
    return CHIP_NO_ERROR;
}

}  // namespace Inet
}  // namespace chip
