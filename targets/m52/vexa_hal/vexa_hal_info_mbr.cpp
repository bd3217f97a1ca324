// The boot record is read a word at a time through the chip's flash mapping, anew on every call.
#include "vexa_hal_info.h"
#include "vexa_hal_reg.h"

extern "C" void vexa_hal_info_read_mbr(VexaHalInfo917Mbr* mbr) {
    for (uint32_t offset = 0; offset < VEXA_HAL_INFO_MBR_SIZE; offset += 4) {
        const uint32_t word = vexa_hal_reg_read(VEXA_HAL_INFO_MBR_ADDRESS + offset);
        for (uint32_t i = 0; i < 4; i++) mbr->bytes[offset + i] = (uint8_t)(word >> (8 * i));
    }
}
