// The crypto accelerator's, key wrap's and TRNG's SDK calls: one command each, served in any
// configuration while the network processor is up.
#include "sl_si91x_crypto.h"

#include <cstring>

#include "sli_nwp.h"
#include "vexa_chip_costs.h"
#include "vexa_nwp_crypto_port.h"

namespace {

uint32_t per_kib(uint32_t length, uint32_t us_per_kib) {
    return (length + 1023) / 1024 * us_per_kib;
}

}  // namespace

sl_status_t sli_nwp_accelerator_time(SliNwpCommandLock& lock, sl_status_t status, uint32_t work_us) {
    lock.release();
    const sl_status_t waited = sli_nwp_work(vexa_chip::costs().accel_command_us + work_us);
    return status != SL_STATUS_OK ? status : waited;
}

extern "C" {

sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command(
        "sl_si91x_aes", vexa_nwp::gate_always,
        "aes_mode=%u encrypt_decrypt=%u msg_length=%u key_type=%u key_size=%u",
        config ? unsigned{config->aes_mode} : 0u, config ? unsigned{config->encrypt_decrypt} : 0u,
        config ? unsigned{config->msg_length} : 0u, config ? unsigned(config->key_config.b0.key_type) : 0u,
        config ? unsigned(config->key_config.b0.key_size) : 0u);
    if (status != SL_STATUS_OK) return status;
    if (config == nullptr) return SL_STATUS_NULL_POINTER;
    return sli_nwp_accelerator_time(lock, vexa_nwp::crypto_aes(*config, output),
                                    per_kib(config->msg_length, vexa_chip::costs().accel_aes_per_kib_us));
}

sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command(
        "sl_si91x_ecdsa", vexa_nwp::gate_always,
        "operation=%u curve=%u sha_mode=%u msg_length=%u key_type=%u",
        config ? unsigned{config->ecdsa_operation} : 0u, config ? unsigned{config->curve_id} : 0u,
        config ? unsigned{config->sha_mode} : 0u, config ? unsigned{config->msg_length} : 0u,
        config ? unsigned(config->key_config.b0.key_type) : 0u);
    if (status != SL_STATUS_OK) return status;
    if (config == nullptr) return SL_STATUS_NULL_POINTER;
    const vexa_chip::Costs& costs = vexa_chip::costs();
    const uint32_t operation_us = config->ecdsa_operation == SL_SI91X_ECDSA_GENERATE_SIGN
                                      ? costs.accel_p256_sign_us
                                      : costs.accel_p256_verify_us;
    return sli_nwp_accelerator_time(lock, vexa_nwp::crypto_ecdsa(*config, output),
                                    operation_us + per_kib(config->msg_length, costs.accel_sha_per_kib_us));
}

sl_status_t sl_si91x_hmac(sl_si91x_hmac_config_t* config, uint8_t* output) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command(
        "sl_si91x_hmac", vexa_nwp::gate_always, "hmac_mode=%u msg_length=%u key_type=%u key_size=%u",
        config ? unsigned{config->hmac_mode} : 0u, config ? unsigned{config->msg_length} : 0u,
        config ? unsigned(config->key_config.B0.key_type) : 0u,
        config ? unsigned(config->key_config.B0.key_size) : 0u);
    if (status != SL_STATUS_OK) return status;
    if (config == nullptr) return SL_STATUS_NULL_POINTER;
    return sli_nwp_accelerator_time(lock, vexa_nwp::crypto_hmac(*config, output),
                                    per_kib(config->msg_length, vexa_chip::costs().accel_sha_per_kib_us));
}

sl_status_t sl_si91x_sha(uint8_t sha_mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest) {
    SliNwpCommandLock lock;
    sl_status_t status =
        vexa_nwp::begin_command("sl_si91x_sha", vexa_nwp::gate_always, "sha_mode=%u msg_length=%u",
                                unsigned{sha_mode}, unsigned{msg_length});
    if (status != SL_STATUS_OK) return status;
    return sli_nwp_accelerator_time(lock, vexa_nwp::crypto_sha(sha_mode, msg, msg_length, digest),
                                    per_kib(msg_length, vexa_chip::costs().accel_sha_per_kib_us));
}

sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output) {
    // The key itself is never logged.
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command(
        "sl_si91x_wrap", vexa_nwp::gate_always, "padding=%u hmac_sha_mode=%u key_size=%u wrap_iv_mode=%u",
        config ? unsigned{config->padding} : 0u, config ? unsigned{config->hmac_sha_mode} : 0u,
        config ? unsigned(config->key_size) : 0u, config ? unsigned(config->wrap_iv_mode) : 0u);
    if (status != SL_STATUS_OK) return status;
    if (config == nullptr) return SL_STATUS_NULL_POINTER;
    return sli_nwp_accelerator_time(lock, vexa_nwp::crypto_wrap(*config, output),
                                    vexa_chip::costs().accel_key_wrap_us);
}

sl_status_t sl_si91x_trng_entropy(void) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_si91x_trng_entropy", vexa_nwp::gate_always, "%s", "");
    if (status != SL_STATUS_OK) return status;
    vexa_nwp::trng_entropy();
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_si91x_trng_program_key", vexa_nwp::gate_always,
                                                 "key_length=%u", unsigned{key_length});
    if (status != SL_STATUS_OK) return status;
    if (trng_key == nullptr) return SL_STATUS_NULL_POINTER;
    if (key_length != 4) return SL_STATUS_INVALID_PARAMETER;
    vexa_nwp::trng_program_key(trng_key);
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_trng_get_random_num(uint32_t* random_number, uint16_t length) {
    SliNwpCommandLock lock;
    sl_status_t status = vexa_nwp::begin_command("sl_si91x_trng_get_random_num", vexa_nwp::gate_always,
                                                 "length=%u", unsigned{length});
    if (status != SL_STATUS_OK) return status;
    if (random_number == nullptr) return SL_STATUS_NULL_POINTER;
    vexa_nwp::trng_random(reinterpret_cast<uint8_t*>(random_number), length);
    return SL_STATUS_OK;
}

}  // extern "C"
