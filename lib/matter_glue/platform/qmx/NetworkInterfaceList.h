#pragma once

// The General Diagnostics cluster's interface list, built from an interface walk and an address walk.
// A template over the two iterators only so that tests can offer more addresses than the IP stack
// holds per interface; the device builds it from Inet's iterators under the TCP/IP core lock.

#include <string.h>

#include "matter/DiagnosticDataProvider.h"
#include "matter/InetInterface.h"
#include "matter/Logging.h"

namespace chip {
namespace DeviceLayer {

inline InterfaceTypeEnum ToInterfaceTypeEnum(Inet::InterfaceType type) {
    switch (type) {
        case Inet::InterfaceType::Unknown:
            return InterfaceTypeEnum::kUnspecified;
        case Inet::InterfaceType::Ethernet:
            return InterfaceTypeEnum::kEthernet;
        case Inet::InterfaceType::Cellular:
            return InterfaceTypeEnum::kCellular;
        case Inet::InterfaceType::Thread:
            return InterfaceTypeEnum::kThread;
        default:
            return InterfaceTypeEnum::kWiFi;
    }
}

// One element per interface (heap, zero-filled) in the walk's order, linked through Next; NULL when
// there is none. The caller releases the list element by element.
template <class InterfaceIt, class AddressIt>
NetworkInterface* BuildNetworkInterfaceList() {
    NetworkInterface* head = nullptr;
    NetworkInterface** tail = &head;
    for (InterfaceIt interfaces; interfaces.HasCurrent(); interfaces.Next()) {
        auto* ifp = new NetworkInterface();
        (void)interfaces.GetInterfaceName(ifp->Name, sizeof(ifp->Name));
        ifp->name = CharSpan(ifp->Name, strnlen(ifp->Name, sizeof(ifp->Name)));
        ifp->isOperational = true;

        // The IP stack cannot tell the link type; the unknown value reports Wi-Fi, this device's only
        // interface.
        auto type = static_cast<Inet::InterfaceType>(0xFF);
        const CHIP_ERROR typeErr = interfaces.GetInterfaceType(type);
        if (!typeErr.IsSuccess() && !(typeErr == CHIP_ERROR_NOT_IMPLEMENTED)) {
            ChipLogError(DeviceLayer, "Failed to get interface type");
        }
        ifp->type = ToInterfaceTypeEnum(type);
        ifp->offPremiseServicesReachableIPv4IsNull = true;
        ifp->offPremiseServicesReachableIPv6IsNull = true;

        uint8_t macSize = 0;
        if (interfaces.GetHardwareAddress(ifp->MacAddress, macSize, sizeof(ifp->MacAddress)).IsSuccess()) {
            ifp->hardwareAddress = ByteSpan(ifp->MacAddress, macSize);
        } else {
            ChipLogError(DeviceLayer, "Failed to get network hardware address");
        }

        size_t count = 0;
        for (AddressIt addresses; addresses.HasCurrent() && count < kMaxIPv6Addresses; addresses.Next()) {
            if (!(addresses.GetInterfaceId() == interfaces.GetInterfaceId())) continue;
            if (!addresses.GetIPv6Address(ifp->Ipv6AddressesBuffer[count]).IsSuccess()) continue;
            ifp->Ipv6AddressSpans[count] = ByteSpan(ifp->Ipv6AddressesBuffer[count], 16);
            ++count;
        }
        ifp->IPv6Addresses = Span<const ByteSpan>(ifp->Ipv6AddressSpans, count);

        *tail = ifp;
        tail = &ifp->Next;
    }
    return head;
}

}  // namespace DeviceLayer
}  // namespace chip
