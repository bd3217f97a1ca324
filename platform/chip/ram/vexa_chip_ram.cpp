// The chip's heap RAM, laid out as the device's linker script lays it out: the section start
// __heap_start__ and the absolute symbol __heap_size__. The executable is not position independent, so
// this buffer sits below 4 GiB and its addresses round-trip through 32-bit bus registers.

#define VEXA_CHIP_HEAP_SIZE 156556
#define VEXA_CHIP_STRINGIFY_(value) #value
#define VEXA_CHIP_STRINGIFY(value) VEXA_CHIP_STRINGIFY_(value)

extern "C" {
alignas(8) char __heap_start__[VEXA_CHIP_HEAP_SIZE];
}

// In the same archive member as the buffer, so that whoever takes one symbol gets both.
asm(".globl __heap_size__\n\t.set __heap_size__, " VEXA_CHIP_STRINGIFY(VEXA_CHIP_HEAP_SIZE));
