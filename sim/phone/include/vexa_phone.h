/*
 * A phone on the simulated air: one BLE central of the network processor's model, driven by typed
 * lines and telling what it meets as lines, so that a user (or a script) can act as the phone while
 * the host link drives the device. It connects from a private address of its own and takes a new one
 * at every connection after the first, as a phone does.
 *
 *   scan                               what the device advertises now
 *   connect ADDRESS [interval MS]      ADDRESS as scan prints it; MS from 7.5 to 4000 (default 30)
 *   mtu N                              exchange the MTU, offering N (23 to 517)
 *   services                           the GATT database, one attribute a line
 *   read HANDLE                        write HANDLE HEX      write-nr HANDLE HEX
 *   subscribe HANDLE notify|indicate|off   (the value's handle; its descriptor follows it)
 *   pair                               Just Works pairing; the keys are kept (a bond)
 *   bond                               encrypt with the kept keys (on a reconnection)
 *   disconnect                         help
 *
 * Each command is answered by one line "ok ..." or "error: ..."; scan and services print their lines
 * before it. Outcomes come later as "event ..." lines: connected from ADDRESS, connect-refused,
 * disconnected REASON, mtu N, read HANDLE HEX, write-response HANDLE, att-error HANDLE CODE,
 * notification HANDLE HEX, indication HANDLE HEX, confirmed HANDLE, paired, pairing-failed REASON,
 * encrypted, encryption-refused, timed-out att|smp. Handles are decimal (0x prefix accepted on input), values
 * hexadecimal without separators.
 */
#ifndef VEXA_PHONE_H
#define VEXA_PHONE_H

#include <cstddef>
#include <string>

#include "vexa_nwp_ble.h"

namespace vexa_phone {

class Phone {
public:
    /* Adds the phone's central to the air. */
    Phone();
    /* Carries out one line and returns the answer, each line ending in "\n" (empty for an empty line).
     * Any thread, one at a time. */
    std::string execute(const std::string& line);
    /* The "event ..." lines of what the phone met since the last call. */
    std::string events();

private:
    std::string scan();
    std::string connect(const std::string& address, const std::string& interval);
    std::string services();
    std::string subscribe(const std::string& handle, const std::string& mode);

    vexa_nwp::ble::CentralId id_;
    size_t told_ = 0;         // events already returned
    bool connected_ = false;  // once: the next connection comes from a new address
};

/* Serves one phone on a Unix socket at path (replacing a stale socket there), one client at a time,
 * for the rest of the process; the phone and its bond outlive a client. May be called before the core
 * is powered on. False with the reason in error. */
bool serve_unix(const std::string& path, std::string& error);

}  // namespace vexa_phone

#endif
