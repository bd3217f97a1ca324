/*
 * The application core's memory on the m52 board, as the image's link places it; scripts/cross_report
 * checks the firmware's text, data and bss against these regions.
 *
 * FLASH: the part of the core's flash that holds the image: above the boot record's sector
 * (0x081F0000, 4 KiB) and below the nvm3 store (40 KiB from 0x083F5000), which no code may take.
 * RAM: from the bottom of the core's RAM up to the uDMA descriptors' section, which starts at 0x4FC00
 * right above the main stack. The data, the bss, the heap section (156,556 bytes) and the main stack
 * share it.
 */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x081F1000, LENGTH = 0x00204000
    RAM (rwx) : ORIGIN = 0x00000000, LENGTH = 0x0004FC00
}
