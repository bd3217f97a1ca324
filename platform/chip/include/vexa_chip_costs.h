/*
 * What the chip's work costs in simulated time: one table for the network processor (boot, crypto
 * accelerator, flash), the Wi-Fi radio, BLE and the application core's software crypto. The models and
 * the platform layers charge these figures where the chip spends them: an accelerator command or a flash
 * program blocks its caller (other tasks run), a scan or join answers after its time, software crypto
 * holds the core (vexa_chip_cpu.h), a BLE link's values cross at its connection events. Timing::Chip is
 * the default. Timing::Fast makes crypto, flash programs and the Wi-Fi air free and boots, scans, joins
 * and erases short, for unit tests of single modules whose meaning does not depend on time; the BLE
 * link keeps the chip's figures.
 *
 * Host code (models, tests, the firmware executable). The table is read on the core's thread and changed
 * by tests while the core is paused; a change applies to the next operation.
 */
#ifndef VEXA_CHIP_COSTS_H
#define VEXA_CHIP_COSTS_H

#include <cstdint>

namespace vexa_chip {

enum class Timing : uint8_t { Chip, Fast };

struct Costs {
    // ---- Network processor ----
    uint32_t nwp_boot_us;  // sl_wifi_init until the NWP answers

    // Crypto accelerator; every command also pays accel_command_us for its exchange with the NWP.
    uint32_t accel_command_us;
    uint32_t accel_p256_sign_us;
    uint32_t accel_p256_verify_us;
    uint32_t accel_ecdh_us;
    uint32_t accel_sha_per_kib_us;  // SHA and HMAC, per started KiB of message
    uint32_t accel_aes_per_kib_us;
    uint32_t accel_key_wrap_us;

    // Flash behind the NWP (common flash and the nvm3 area): a program or an erase is an NWP command.
    uint32_t flash_command_us;
    uint32_t flash_program_word_us;  // per 32-bit word
    uint32_t flash_erase_sector_us;  // per 4 KiB sector

    // ---- Wi-Fi ----
    uint32_t wifi_scan_band_us;       // one active scan of the 2.4 GHz band (also a join that finds no AP)
    uint32_t wifi_join_us;            // authentication and association with the AP
    uint32_t wifi_handshake_us;       // a secured join's key derivation and 4-way handshake, on top
    uint32_t wifi_phy_kbps;           // the data rate of raw frames on the air
    uint32_t wifi_frame_overhead_us;  // per frame: contention, preamble, SIFS and the AP's ACK
    uint32_t wifi_tx_queue_frames;    // frames the NWP holds for the air; a send past them is refused

    // ---- BLE ----
    uint32_t ble_event_us;                // between a link's connection events; 0: the link's interval
    uint32_t ble_connection_interval_us;  // the interval a central sets unless told otherwise
    uint32_t ble_pdus_per_event;          // the device's PDUs in one connection event
    uint32_t ble_att_mtu;                 // a link's ATT MTU before an exchange
    uint32_t ble_pdu_payload;             // a link's PDU payload in bytes before data-length extension

    // ---- Application core: software crypto, in instructions as measured on the host build; the core
    // takes kCyclesPerInstruction tenths of a cycle for each (instructions_to_cycles). ----
    uint32_t sw_p256_keygen_instructions;  // also a public key from its private key
    uint32_t sw_p224_keygen_instructions;
    uint32_t sw_p256_sign_instructions;
    uint32_t sw_p256_verify_instructions;
    uint32_t sw_p256_ecdh_instructions;
    uint32_t sw_spake2p_point_mul_instructions;      // one scalar multiplication of a point
    uint32_t sw_spake2p_point_add_mul_instructions;  // a*P + b*Q
    uint32_t sw_pbkdf2_iteration_instructions;       // one iteration for one 32-byte block
    uint32_t sw_hkdf_instructions;                   // one derivation of up to 64 bytes
};

/* The table in force: Timing::Chip unless a test or the firmware executable's --timing chose the other;
 * tests may change single figures. */
Costs& costs();
/* Puts the chosen timing's table in force, dropping changes made to the previous one. */
void set_timing(Timing timing);
Timing timing();
const Costs& costs_of(Timing timing);

/* 1.3 cycles per instruction on the 180 MHz core, in tenths. */
inline constexpr uint64_t kCyclesPerInstructionTenths = 13;
inline constexpr uint64_t instructions_to_cycles(uint64_t instructions) {
    return instructions * kCyclesPerInstructionTenths / 10;
}

/* Airtime of one frame of `length` bytes at the table's PHY rate, with its overhead. */
uint32_t wifi_airtime_us(const Costs& costs, uint32_t length);

}  // namespace vexa_chip

#endif
