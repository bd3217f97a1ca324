// The crypto accelerator's, key wrap's and TRNG's SDK calls: one command each, served in any
// configuration while the network processor is up.
#include "sl_si91x_crypto.h"

#include <cstring>

#include "sli_nwp.h"
#include "vexa_nwp_crypto_port.h"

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
    return vexa_nwp::crypto_aes(*config, output);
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
    return vexa_nwp::crypto_ecdsa(*config, output);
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
    return vexa_nwp::crypto_hmac(*config, output);
}

sl_status_t sl_si91x_sha(uint8_t sha_mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest) {
    SliNwpCommandLock lock;
    sl_status_t status =
        vexa_nwp::begin_command("sl_si91x_sha", vexa_nwp::gate_always, "sha_mode=%u msg_length=%u",
                                unsigned{sha_mode}, unsigned{msg_length});
    if (status != SL_STATUS_OK) return status;
    return vexa_nwp::crypto_sha(sha_mode, msg, msg_length, digest);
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
    return vexa_nwp::crypto_wrap(*config, output);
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
