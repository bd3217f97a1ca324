#pragma once

// What carries datagrams for the session manager: UDP on lwIP on the device, a loopback in tests.

#include "matter/CHIPError.h"
#include "matter/Span.h"
#include "matter/transport/PeerAddress.h"

namespace chip {
namespace Transport {

class RawTransportDelegate {
public:
    virtual ~RawTransportDelegate() = default;
    // On the stack's event loop with the stack lock held; msg lives until the call returns.
    virtual void HandleMessageReceived(const PeerAddress& source, ByteSpan msg) = 0;
};

class Base {
public:
    virtual ~Base() = default;
    void SetDelegate(RawTransportDelegate* delegate) { mDelegate = delegate; }
    // Sends one datagram; the bytes are copied before the call returns.
    virtual CHIP_ERROR SendMessage(const PeerAddress& address, ByteSpan msg) = 0;

protected:
    void HandleMessageReceived(const PeerAddress& source, ByteSpan msg) {
        if (mDelegate != nullptr) mDelegate->HandleMessageReceived(source, msg);
    }

    RawTransportDelegate* mDelegate = nullptr;
};

}  // namespace Transport
}  // namespace chip
