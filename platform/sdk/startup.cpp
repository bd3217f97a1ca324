// The vendor start-up's vector table. Handlers are weak references: a handler the program does not
// define (no driver of its peripheral is linked) is left out of the table.
#include <cstdint>

#include "vexa_sdk_startup.h"
#include "vexa_sim_core.h"

// Marks a declaration weak, so the program links even when nothing defines that handler; the
// address of an undefined weak function then compares equal to null, which is how SystemInit tells
// a missing handler from a present one.
#define VEXA_SDK_WEAK __attribute__((weak))

extern "C" {
// These handlers serve the core's own exceptions. Only NMI, the four fault kinds, the debug
// monitor and SysTick are declared, so those are the only core exceptions the table can fill.
void NMI_Handler(void) VEXA_SDK_WEAK;
void HardFault_Handler(void) VEXA_SDK_WEAK;
void MemManage_Handler(void) VEXA_SDK_WEAK;
void BusFault_Handler(void) VEXA_SDK_WEAK;
void UsageFault_Handler(void) VEXA_SDK_WEAK;
void DebugMon_Handler(void) VEXA_SDK_WEAK;
void SysTick_Handler(void) VEXA_SDK_WEAK;
// IRQ handlers are numbered from zero by peripheral interrupt line. To add a handler, declare it
// here and also give it an entry in kVectors; a declaration without an entry is never registered.
void IRQ000_Handler(void) VEXA_SDK_WEAK;
void IRQ001_Handler(void) VEXA_SDK_WEAK;
void IRQ002_Handler(void) VEXA_SDK_WEAK;
void IRQ003_Handler(void) VEXA_SDK_WEAK;
void IRQ004_Handler(void) VEXA_SDK_WEAK;
void IRQ005_Handler(void) VEXA_SDK_WEAK;
void IRQ006_Handler(void) VEXA_SDK_WEAK;
void IRQ007_Handler(void) VEXA_SDK_WEAK;
void IRQ008_Handler(void) VEXA_SDK_WEAK;
void IRQ009_Handler(void) VEXA_SDK_WEAK;
void IRQ010_Handler(void) VEXA_SDK_WEAK;
void IRQ011_Handler(void) VEXA_SDK_WEAK;
void IRQ012_Handler(void) VEXA_SDK_WEAK;
void IRQ013_Handler(void) VEXA_SDK_WEAK;
void IRQ014_Handler(void) VEXA_SDK_WEAK;
void IRQ015_Handler(void) VEXA_SDK_WEAK;
void IRQ016_Handler(void) VEXA_SDK_WEAK;
void IRQ017_Handler(void) VEXA_SDK_WEAK;
void IRQ018_Handler(void) VEXA_SDK_WEAK;
void IRQ019_Handler(void) VEXA_SDK_WEAK;
void IRQ020_Handler(void) VEXA_SDK_WEAK;
void IRQ021_Handler(void) VEXA_SDK_WEAK;
void IRQ022_Handler(void) VEXA_SDK_WEAK;
void IRQ023_Handler(void) VEXA_SDK_WEAK;
void IRQ024_Handler(void) VEXA_SDK_WEAK;
void IRQ025_Handler(void) VEXA_SDK_WEAK;
void IRQ026_Handler(void) VEXA_SDK_WEAK;
void IRQ027_Handler(void) VEXA_SDK_WEAK;
void IRQ028_Handler(void) VEXA_SDK_WEAK;
void IRQ029_Handler(void) VEXA_SDK_WEAK;
void IRQ030_Handler(void) VEXA_SDK_WEAK;
void IRQ031_Handler(void) VEXA_SDK_WEAK;
void IRQ032_Handler(void) VEXA_SDK_WEAK;
void IRQ033_Handler(void) VEXA_SDK_WEAK;
void IRQ034_Handler(void) VEXA_SDK_WEAK;
// These two entries carry names of their own in place of IRQ035 and IRQ036, and the table puts
// them at exception numbers 51 and 52. A driver must define exactly these names for those lines to
// be taken.
void HIF1_IRQHandler(void) VEXA_SDK_WEAK;
void HIF2_IRQHandler(void) VEXA_SDK_WEAK;
void IRQ037_Handler(void) VEXA_SDK_WEAK;
void IRQ038_Handler(void) VEXA_SDK_WEAK;
void IRQ039_Handler(void) VEXA_SDK_WEAK;
void IRQ040_Handler(void) VEXA_SDK_WEAK;
void IRQ041_Handler(void) VEXA_SDK_WEAK;
void IRQ042_Handler(void) VEXA_SDK_WEAK;
void IRQ043_Handler(void) VEXA_SDK_WEAK;
void IRQ044_Handler(void) VEXA_SDK_WEAK;
void IRQ045_Handler(void) VEXA_SDK_WEAK;
void IRQ046_Handler(void) VEXA_SDK_WEAK;
void IRQ047_Handler(void) VEXA_SDK_WEAK;
void IRQ048_Handler(void) VEXA_SDK_WEAK;
void IRQ049_Handler(void) VEXA_SDK_WEAK;
void IRQ050_Handler(void) VEXA_SDK_WEAK;
void IRQ051_Handler(void) VEXA_SDK_WEAK;
void IRQ052_Handler(void) VEXA_SDK_WEAK;
void IRQ053_Handler(void) VEXA_SDK_WEAK;
void IRQ054_Handler(void) VEXA_SDK_WEAK;
void IRQ055_Handler(void) VEXA_SDK_WEAK;
void IRQ056_Handler(void) VEXA_SDK_WEAK;
void IRQ057_Handler(void) VEXA_SDK_WEAK;
void IRQ058_Handler(void) VEXA_SDK_WEAK;
void IRQ059_Handler(void) VEXA_SDK_WEAK;
void IRQ060_Handler(void) VEXA_SDK_WEAK;
void IRQ061_Handler(void) VEXA_SDK_WEAK;
void IRQ062_Handler(void) VEXA_SDK_WEAK;
void IRQ063_Handler(void) VEXA_SDK_WEAK;
void IRQ064_Handler(void) VEXA_SDK_WEAK;
void IRQ065_Handler(void) VEXA_SDK_WEAK;
void IRQ066_Handler(void) VEXA_SDK_WEAK;
void IRQ067_Handler(void) VEXA_SDK_WEAK;
void IRQ068_Handler(void) VEXA_SDK_WEAK;
void IRQ069_Handler(void) VEXA_SDK_WEAK;
void IRQ070_Handler(void) VEXA_SDK_WEAK;
void IRQ071_Handler(void) VEXA_SDK_WEAK;
void IRQ072_Handler(void) VEXA_SDK_WEAK;
void IRQ073_Handler(void) VEXA_SDK_WEAK;
void IRQ074_Handler(void) VEXA_SDK_WEAK;
}

namespace {

// Pairs an exception number with the handler the simulated core should run for it, so the table
// can skip numbers no handler uses.
struct Vector {
    // This is the exception number, not the IRQ number: an interrupt line n sits at 16 + n. For
    // example, IRQ000 is at 16 and IRQ074 is at 90.
    uint32_t exception_number;
    VexaSimHandler handler;
};

// Holds 82 entries: seven core exceptions (2 to 6, 12 and 15) and the 75 interrupt lines at 16 to
// 90. Exception numbers 7 to 11, 13 and 14 have no entry, so nothing is ever registered for them.
const Vector kVectors[] = {
    {2, NMI_Handler},        {3, HardFault_Handler}, {4, MemManage_Handler}, {5, BusFault_Handler},
    {6, UsageFault_Handler}, {12, DebugMon_Handler}, {15, SysTick_Handler},  {16, IRQ000_Handler},
    {17, IRQ001_Handler},    {18, IRQ002_Handler},   {19, IRQ003_Handler},   {20, IRQ004_Handler},
    {21, IRQ005_Handler},    {22, IRQ006_Handler},   {23, IRQ007_Handler},   {24, IRQ008_Handler},
    {25, IRQ009_Handler},    {26, IRQ010_Handler},   {27, IRQ011_Handler},   {28, IRQ012_Handler},
    {29, IRQ013_Handler},    {30, IRQ014_Handler},   {31, IRQ015_Handler},   {32, IRQ016_Handler},
    {33, IRQ017_Handler},    {34, IRQ018_Handler},   {35, IRQ019_Handler},   {36, IRQ020_Handler},
    {37, IRQ021_Handler},    {38, IRQ022_Handler},   {39, IRQ023_Handler},   {40, IRQ024_Handler},
    {41, IRQ025_Handler},    {42, IRQ026_Handler},   {43, IRQ027_Handler},   {44, IRQ028_Handler},
    {45, IRQ029_Handler},    {46, IRQ030_Handler},   {47, IRQ031_Handler},   {48, IRQ032_Handler},
    {49, IRQ033_Handler},    {50, IRQ034_Handler},   {51, HIF1_IRQHandler},  {52, HIF2_IRQHandler},
    {53, IRQ037_Handler},    {54, IRQ038_Handler},   {55, IRQ039_Handler},   {56, IRQ040_Handler},
    {57, IRQ041_Handler},    {58, IRQ042_Handler},   {59, IRQ043_Handler},   {60, IRQ044_Handler},
    {61, IRQ045_Handler},    {62, IRQ046_Handler},   {63, IRQ047_Handler},   {64, IRQ048_Handler},
    {65, IRQ049_Handler},    {66, IRQ050_Handler},   {67, IRQ051_Handler},   {68, IRQ052_Handler},
    {69, IRQ053_Handler},    {70, IRQ054_Handler},   {71, IRQ055_Handler},   {72, IRQ056_Handler},
    {73, IRQ057_Handler},    {74, IRQ058_Handler},   {75, IRQ059_Handler},   {76, IRQ060_Handler},
    {77, IRQ061_Handler},    {78, IRQ062_Handler},   {79, IRQ063_Handler},   {80, IRQ064_Handler},
    {81, IRQ065_Handler},    {82, IRQ066_Handler},   {83, IRQ067_Handler},   {84, IRQ068_Handler},
    {85, IRQ069_Handler},    {86, IRQ070_Handler},   {87, IRQ071_Handler},   {88, IRQ072_Handler},
    {89, IRQ073_Handler},    {90, IRQ074_Handler},
};

}  // namespace

// Registers each linked handler with the simulated core by walking kVectors in order, one
// vexa_sim_vector_set call per handler a driver defines.
extern "C" void SystemInit(void) {
    for (const Vector& vector : kVectors) {
        // Null here means the weak reference was never defined, so that number is left out rather
        // than set to a null handler.
        if (vector.handler != nullptr) vexa_sim_vector_set(vector.exception_number, vector.handler);
    }
}
