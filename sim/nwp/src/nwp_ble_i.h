// Internals of the model's BLE side shared by its files: the security functions of pairing and
// privacy. Not for firmware code; called under the model's lock in host scope (mbedTLS allocates).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vexa_nwp_ble.h"

namespace vexa_nwp::ble {

// Values in the order the security functions define them: most significant byte first.
using Be16 = std::array<uint8_t, 16>;
using Be32 = std::array<uint8_t, 32>;

Key reversed(const Key& key);

// AES-128 with key and block given least significant byte first, as SMP carries them.
Key encrypt_le(const Key& key, const Key& plaintext);

// LE Secure Connections over P-256: a key pair, the shared x coordinate, and f4, f5, f6.
struct KeyPair {
    std::array<uint8_t, 32> d;  // private scalar
    Be32 x, y;                  // public point
};
KeyPair p256_key_pair();
// False when the peer's point is not on the curve.
bool p256_shared(const KeyPair& own, const Be32& peer_x, const Be32& peer_y, Be32& dhkey);
Be16 f4(const Be32& u, const Be32& v, const Be16& x, uint8_t z);
void f5(const Be32& w, const Be16& n1, const Be16& n2, const std::array<uint8_t, 7>& a1,
        const std::array<uint8_t, 7>& a2, Be16& mackey, Be16& ltk);
Be16 f6(const Be16& w, const Be16& n1, const Be16& n2, const Be16& r, const std::array<uint8_t, 3>& io_cap,
        const std::array<uint8_t, 7>& a1, const std::array<uint8_t, 7>& a2);

// An address with its type as f5 and f6 take it: type, then the address most significant first.
std::array<uint8_t, 7> be_address(uint8_t type, const Address& address);

// Random bytes from the model's one stream.
void draw(uint8_t* out, size_t length);
template <size_t N>
std::array<uint8_t, N> draw() {
    std::array<uint8_t, N> out;
    draw(out.data(), N);
    return out;
}

}  // namespace vexa_nwp::ble
