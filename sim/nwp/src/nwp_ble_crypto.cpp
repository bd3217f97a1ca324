// The security functions of BLE pairing and privacy (ah, f4, f5, f6, P-256 ECDH), computed
// with mbedTLS. SMP carries values least significant byte first while the functions are defined most
// significant first; the conversions sit here so callers keep the air's order.
#include <algorithm>
#include <cstring>

#include "mbedtls/aes.h"
#include "mbedtls/ecdh.h"
#include "mbedtls/ecp.h"
#include "nwp_ble_i.h"
#include "nwp_model_i.h"

namespace vexa_nwp::ble {

namespace {

Be16 aes_be(const Be16& key, const Be16& block) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, key.data(), 128);
    Be16 out{};
    mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, block.data(), out.data());
    mbedtls_aes_free(&aes);
    return out;
}

// AES-CMAC (RFC 4493) on mbedTLS's block cipher; the cipher layer would bring PSA and its entropy in.
Be16 cmac(const Be16& key, const std::vector<uint8_t>& message) {
    auto shift = [](const Be16& in) {
        Be16 out{};
        for (size_t i = 0; i < 16; ++i)
            out[i] = static_cast<uint8_t>(in[i] << 1 | (i + 1 < 16 ? in[i + 1] >> 7 : 0));
        if ((in[0] & 0x80) != 0) out[15] ^= 0x87;
        return out;
    };
    const Be16 k1 = shift(aes_be(key, Be16{}));
    const Be16 k2 = shift(k1);
    const size_t blocks = message.empty() ? 1 : (message.size() + 15) / 16;
    const bool whole = !message.empty() && message.size() % 16 == 0;
    Be16 x{};
    for (size_t b = 0; b < blocks; ++b) {
        Be16 block{};
        const size_t at = b * 16;
        const size_t n = std::min<size_t>(16, message.size() - std::min(at, message.size()));
        std::copy_n(message.begin() + static_cast<ptrdiff_t>(at), n, block.begin());
        if (b + 1 == blocks) {
            if (!whole) block[n] = 0x80;
            const Be16& k = whole ? k1 : k2;
            for (size_t i = 0; i < 16; ++i) block[i] ^= k[i];
        }
        for (size_t i = 0; i < 16; ++i) block[i] ^= x[i];
        x = aes_be(key, block);
    }
    return x;
}

template <size_t N>
void append(std::vector<uint8_t>& to, const std::array<uint8_t, N>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

int stream_rng(void*, unsigned char* out, size_t length) {
    draw(out, length);
    return 0;
}

}  // namespace

void draw(uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(model().random());
}

Key reversed(const Key& key) {
    Key out;
    std::reverse_copy(key.begin(), key.end(), out.begin());
    return out;
}

Key encrypt_le(const Key& key, const Key& plaintext) {
    return reversed(aes_be(reversed(key), reversed(plaintext)));
}

uint32_t ah(const Key& irk, uint32_t prand) {
    Key r{};
    r[0] = static_cast<uint8_t>(prand);
    r[1] = static_cast<uint8_t>(prand >> 8);
    r[2] = static_cast<uint8_t>(prand >> 16);
    Key hash = encrypt_le(irk, r);
    return hash[0] | hash[1] << 8 | hash[2] << 16;
}

Address make_rpa(const Key& irk, uint32_t prand) {
    prand = (prand & 0x3FFFFF) | 0x400000;  // the top two bits 01 mark a resolvable address
    uint32_t hash = ah(irk, prand);
    return {static_cast<uint8_t>(hash),  static_cast<uint8_t>(hash >> 8),  static_cast<uint8_t>(hash >> 16),
            static_cast<uint8_t>(prand), static_cast<uint8_t>(prand >> 8), static_cast<uint8_t>(prand >> 16)};
}

bool resolves(const Key& irk, const Address& address) {
    if ((address[5] & 0xC0) != 0x40) return false;
    uint32_t prand = address[3] | address[4] << 8 | address[5] << 16;
    uint32_t hash = address[0] | address[1] << 8 | address[2] << 16;
    return ah(irk, prand) == hash;
}

KeyPair p256_key_pair() {
    mbedtls_ecp_group group;
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
    mbedtls_mpi d;
    mbedtls_ecp_point q;
    mbedtls_mpi_init(&d);
    mbedtls_ecp_point_init(&q);
    mbedtls_ecp_gen_keypair(&group, &d, &q, stream_rng, nullptr);
    KeyPair pair{};
    mbedtls_mpi_write_binary(&d, pair.d.data(), pair.d.size());
    mbedtls_mpi_write_binary(&q.X, pair.x.data(), pair.x.size());
    mbedtls_mpi_write_binary(&q.Y, pair.y.data(), pair.y.size());
    mbedtls_ecp_point_free(&q);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_group_free(&group);
    return pair;
}

bool p256_shared(const KeyPair& own, const Be32& peer_x, const Be32& peer_y, Be32& dhkey) {
    mbedtls_ecp_group group;
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
    mbedtls_mpi d, z;
    mbedtls_ecp_point q;
    mbedtls_mpi_init(&d);
    mbedtls_mpi_init(&z);
    mbedtls_ecp_point_init(&q);
    mbedtls_mpi_read_binary(&d, own.d.data(), own.d.size());
    mbedtls_mpi_read_binary(&q.X, peer_x.data(), peer_x.size());
    mbedtls_mpi_read_binary(&q.Y, peer_y.data(), peer_y.size());
    mbedtls_mpi_lset(&q.Z, 1);
    bool ok = mbedtls_ecp_check_pubkey(&group, &q) == 0 &&
              mbedtls_ecdh_compute_shared(&group, &z, &q, &d, stream_rng, nullptr) == 0 &&
              mbedtls_mpi_write_binary(&z, dhkey.data(), dhkey.size()) == 0;
    mbedtls_ecp_point_free(&q);
    mbedtls_mpi_free(&z);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_group_free(&group);
    return ok;
}

Be16 f4(const Be32& u, const Be32& v, const Be16& x, uint8_t z) {
    std::vector<uint8_t> m;
    append(m, u);
    append(m, v);
    m.push_back(z);
    return cmac(x, m);
}

void f5(const Be32& w, const Be16& n1, const Be16& n2, const std::array<uint8_t, 7>& a1,
        const std::array<uint8_t, 7>& a2, Be16& mackey, Be16& ltk) {
    static constexpr Be16 kSalt = {0x6C, 0x88, 0x83, 0x91, 0xAA, 0xF5, 0xA5, 0x38,
                                   0x60, 0x37, 0x0B, 0xDB, 0x5A, 0x60, 0x83, 0xBE};
    std::vector<uint8_t> wm(w.begin(), w.end());
    const Be16 t = cmac(kSalt, wm);
    for (uint8_t counter = 0; counter < 2; ++counter) {
        std::vector<uint8_t> m{counter, 0x62, 0x74, 0x6C, 0x65};  // "btle"
        append(m, n1);
        append(m, n2);
        append(m, a1);
        append(m, a2);
        m.push_back(0x01);  // length 256 bits
        m.push_back(0x00);
        (counter == 0 ? mackey : ltk) = cmac(t, m);
    }
}

Be16 f6(const Be16& w, const Be16& n1, const Be16& n2, const Be16& r, const std::array<uint8_t, 3>& io_cap,
        const std::array<uint8_t, 7>& a1, const std::array<uint8_t, 7>& a2) {
    std::vector<uint8_t> m;
    append(m, n1);
    append(m, n2);
    append(m, r);
    append(m, io_cap);
    append(m, a1);
    append(m, a2);
    return cmac(w, m);
}

std::array<uint8_t, 7> be_address(uint8_t type, const Address& address) {
    std::array<uint8_t, 7> out{};
    out[0] = type;
    for (size_t i = 0; i < 6; ++i) out[1 + i] = address[5 - i];
    return out;
}

}  // namespace vexa_nwp::ble
