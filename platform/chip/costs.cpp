// The chip's cost table and the core time software work spends.
#include "vexa_chip_costs.h"
#include "vexa_chip_cpu.h"
#include "vexa_sim_cpu.h"

namespace vexa_chip {

namespace {

// Typical figures, as a datasheet gives them, unless the comment says how they were measured.
constexpr Costs kChip{
    // The NWP loads its firmware from flash and starts its radio: typical 200 ms.
    .nwp_boot_us = 200'000,

    // Accelerator: a command and its answer over the host interface, about 60 us.
    .accel_command_us = 60,
    // The ECC engine on P-256: typical 9.5 ms sign, 18 ms verify (two scalar multiplications), 9 ms ECDH.
    .accel_p256_sign_us = 9'500,
    .accel_p256_verify_us = 18'000,
    .accel_ecdh_us = 9'000,
    // SHA-256 engine about 100 MB/s, AES-128 about 85 MB/s, each with its DMA.
    .accel_sha_per_kib_us = 10,
    .accel_aes_per_kib_us = 12,
    // A key wrap: AES-256-CBC of the key under the device key, with the key's unpacking.
    .accel_key_wrap_us = 120,

    // Serial flash: a command to the NWP about 40 us; page program typical 0.6 ms per 256 bytes (about
    // 10 us per word); 4 KiB sector erase typical 45 ms.
    .flash_command_us = 40,
    .flash_program_word_us = 10,
    .flash_erase_sector_us = 45'000,

    // Active scan of the 13 channels of 2.4 GHz at about 100 ms each.
    .wifi_scan_band_us = 1'300'000,
    // Probe, open authentication and association: typical 300 ms.
    .wifi_join_us = 300'000,
    // WPA2/WPA3: the PMK (PBKDF2, 4096 iterations, on the NWP) and the 4-way handshake: typical 400 ms.
    .wifi_handshake_us = 400'000,
    // OFDM at 54 Mbit/s; per frame DIFS 28 us, mean backoff 67 us, preamble 20 us, SIFS 10 us and the
    // ACK 25 us: 150 us.
    .wifi_phy_kbps = 54'000,
    .wifi_frame_overhead_us = 150,
    // The NWP's transmit buffers for data frames.
    .wifi_tx_queue_frames = 16,

    // BLE: connection events come at the interval the central set, as on the air; a phone as central
    // commonly sets 30 ms (iOS's default) unless the peripheral asks for another. Up to four of the
    // device's PDUs cross in one event: an assumption, at the low end of the 4 to 6 commonly reported
    // for phones' controllers. A new link's ATT MTU is 23 (Bluetooth Core, Vol 3, Part F, 3.2.8) and its
    // PDU payload 27 bytes until the data-length update (Vol 6, Part B, 4.5.10).
    .ble_event_us = 0,
    .ble_connection_interval_us = 30'000,
    .ble_pdus_per_event = 4,
    .ble_att_mtu = 23,
    .ble_pdu_payload = 27,

    // Software crypto (mbedTLS on the application core: the Matter crypto layer, and PSA's own keys in
    // the key store and the crypto self-test): instructions per operation counted once
    // with valgrind --tool=callgrind on the sim build (-O2, x86-64), ten calls of each layer call in a
    // task, inclusive instructions divided by the calls, to three significant figures. PBKDF2: 1000
    // iterations of an 80-byte key (3 blocks) per call; HKDF: a 48-byte output. At 1.3 cycles per
    // instruction a signature takes 89 ms on the core, a point multiplication 84 ms.
    .sw_p256_keygen_instructions = 11'700'000,
    // P-224 (the key store's public keys of type 7): P-256's figure times the two curves' ratio (0.735),
    // counted with callgrind on ten multiplications of the base point per curve, each with its group
    // loaded afresh, in a host program on the same library and configuration.
    .sw_p224_keygen_instructions = 8'600'000,
    .sw_p256_sign_instructions = 12'300'000,
    .sw_p256_verify_instructions = 24'500'000,
    .sw_p256_ecdh_instructions = 11'700'000,
    .sw_spake2p_point_mul_instructions = 11'700'000,
    .sw_spake2p_point_add_mul_instructions = 23'700'000,
    .sw_pbkdf2_iteration_instructions = 16'500,
    .sw_hkdf_instructions = 55'200,
};

// The model's figures before it had a cost table: crypto, flash programs and the air free; a boot, a
// scan, a join and an erase at fixed times.
constexpr Costs kFast = [] {
    Costs costs{};
    costs.nwp_boot_us = 50'000;
    costs.flash_erase_sector_us = 25'000;
    costs.wifi_scan_band_us = 250'000;
    costs.wifi_join_us = 300'000;
    costs.wifi_tx_queue_frames = 16;
    // The BLE link keeps the chip's figures.
    costs.ble_connection_interval_us = kChip.ble_connection_interval_us;
    costs.ble_pdus_per_event = kChip.ble_pdus_per_event;
    costs.ble_att_mtu = kChip.ble_att_mtu;
    costs.ble_pdu_payload = kChip.ble_pdu_payload;
    return costs;
}();

struct Table {
    Timing timing = Timing::Chip;
    Costs costs = kChip;
};

Table& table() {
    static Table state;
    return state;
}

}  // namespace

Costs& costs() {
    return table().costs;
}

void set_timing(Timing timing) {
    table().timing = timing;
    table().costs = costs_of(timing);
}

Timing timing() {
    return table().timing;
}

const Costs& costs_of(Timing timing) {
    return timing == Timing::Chip ? kChip : kFast;
}

uint32_t wifi_airtime_us(const Costs& costs, uint32_t length) {
    if (costs.wifi_phy_kbps == 0) return costs.wifi_frame_overhead_us;
    // kbit/s is bits per millisecond: bits * 1000 / kbps microseconds, rounded up.
    const uint64_t bits = uint64_t{length} * 8;
    return costs.wifi_frame_overhead_us +
           static_cast<uint32_t>((bits * 1000 + costs.wifi_phy_kbps - 1) / costs.wifi_phy_kbps);
}

}  // namespace vexa_chip

extern "C" void vexa_chip_cpu_work(VexaChipCpuWork work, uint32_t count) {
    const vexa_chip::Costs& c = vexa_chip::costs();
    uint64_t instructions = 0;
    switch (work) {
        case VexaChipCpuP256Keygen:
            instructions = c.sw_p256_keygen_instructions;
            break;
        case VexaChipCpuP256Sign:
            instructions = c.sw_p256_sign_instructions;
            break;
        case VexaChipCpuP256Verify:
            instructions = c.sw_p256_verify_instructions;
            break;
        case VexaChipCpuP256Ecdh:
            instructions = c.sw_p256_ecdh_instructions;
            break;
        case VexaChipCpuSpake2pPointMul:
            instructions = c.sw_spake2p_point_mul_instructions;
            break;
        case VexaChipCpuSpake2pPointAddMul:
            instructions = c.sw_spake2p_point_add_mul_instructions;
            break;
        case VexaChipCpuPbkdf2Iteration:
            instructions = c.sw_pbkdf2_iteration_instructions;
            break;
        case VexaChipCpuHkdf:
            instructions = c.sw_hkdf_instructions;
            break;
        case VexaChipCpuP224Keygen:
            instructions = c.sw_p224_keygen_instructions;
            break;
    }
    const uint64_t cycles = vexa_chip::instructions_to_cycles(instructions * count);
    if (cycles != 0) vexa_sim_busy_cycles(cycles);
}
