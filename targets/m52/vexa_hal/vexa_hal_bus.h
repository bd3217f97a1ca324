/* The peripheral clock gates. Switching a gate to the state it already has is a broken contract and
 * crashes, so every driver owns the gates it switches. */
#ifndef VEXA_HAL_BUS_H
#define VEXA_HAL_BUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t VexaHalBus;
enum {
    VexaHalBusUSART1_PCLK = 0,
    VexaHalBusUSART1_SCLK = 1,
    VexaHalBusUSART2_PCLK = 2,
    VexaHalBusUSART2_SCLK = 3,
    VexaHalBusQSPI_2_CLK = 4,
    VexaHalBusQSPI_2_HCLK = 5,
    VexaHalBusQSPI_2_M4_SOC_SYNC = 6,
    VexaHalBusQSPI_2_CLK_ONEHOT = 7,
    VexaHalBusCT_CLK = 8,
    VexaHalBusCT_PCLK = 9,
    VexaHalBusICACHE_CLK = 10,
    VexaHalBusICACHE_CLK_2X = 11,
    VexaHalBusRPDMA_HCLK = 12,
    VexaHalBusSOC_PLL_SPI_CLK = 13,
    VexaHalBusIID_CLK = 14,
    VexaHalBusSDIO_SYS_HCLK = 15,
    VexaHalBusCRC_CLK_M4 = 16,
    VexaHalBusM4SS_UM_CLK_STATIC_EN = 17,
    VexaHalBusETH_HCLK = 18,
    VexaHalBusHWRNG_PCLK = 19,
    VexaHalBusGNSS_MEM_CLK = 20,
    VexaHalBusCCI_PCLK = 21,
    VexaHalBusCCI_HCLK = 22,
    VexaHalBusCCI_CLK = 23,
    VexaHalBusMASK_HOST_CLK_WAIT_FIX = 24,
    VexaHalBusMASK31_HOST_CLK_CNT = 25,
    VexaHalBusSD_MEM_INTF_CLK = 26,
    VexaHalBusMASK_HOST_CLK_AVAILABLE_FIX = 27,
    VexaHalBusULPSS_CLK = 28,
    VexaHalBusGEN_SPI_MST1_HCLK = 29,
    VexaHalBusCAN1_PCLK = 30,
    VexaHalBusCAN1_CLK = 31,
    VexaHalBusUDMA_HCLK = 32,
    VexaHalBusI2C_BUS_CLK = 33,
    VexaHalBusI2C_2_BUS_CLK = 34,
    VexaHalBusSSI_SLV_PCLK = 35,
    VexaHalBusSSI_SLV_SCLK = 36,
    VexaHalBusQSPI_CLK = 37,
    VexaHalBusQSPI_HCLK = 38,
    VexaHalBusI2SM_SCLK = 39,
    VexaHalBusI2SM_INTF_SCLK = 40,
    VexaHalBusI2SM_PCLK = 41,
    VexaHalBusQEI_PCLK = 42,
    VexaHalBusMCPWM_PCLK = 43,
    VexaHalBusSGPIO_PCLK = 44,
    VexaHalBusEGPIO_PCLK = 45,
    VexaHalBusARM_CLK = 46,
    VexaHalBusSSI_MST_PCLK = 47,
    VexaHalBusSSI_MST_SCLK = 48,
    VexaHalBusMEM2_CLK = 49,
    VexaHalBusMEM_CLK_ULP = 50,
    VexaHalBusROM_CLK = 51,
    VexaHalBusPLL_INTF_CLK = 52,
    VexaHalBusSEMAPHORE_CLK = 53,
    VexaHalBusTOT_CLK = 54,
    VexaHalBusRMII_SOFT_RESET = 55,
    VexaHalBusBUS_CLK = 56,
    VexaHalBusM4_CORE_CLK = 57,
    VexaHalBusCM_BUS_CLK = 58,
    VexaHalBusMISC_CONFIG_PCLK = 59,
    VexaHalBusEFUSE_CLK = 60,
    VexaHalBusICM_CLK = 61,
    VexaHalBusMEM1_CLK = 62,
    VexaHalBusMEM3_CLK = 63,
    VexaHalBusUSB_PHY_CLK_IN = 64,
    VexaHalBusQSPI_CLK_ONEHOT = 65,
    VexaHalBusQSPI_M4_SOC_SYNC = 66,
    VexaHalBusEGPIO_CLK = 67,
    VexaHalBusI2C_CLK = 68,
    VexaHalBusI2C_2_CLK = 69,
    VexaHalBusEFUSE_PCLK = 70,
    VexaHalBusSGPIO_CLK = 71,
    VexaHalBusTASS_M4SS_64K_SWITCH_CLK = 72,
    VexaHalBusTASS_M4SS_128K_SWITCH_CLK = 73,
    VexaHalBusTASS_M4SS_SDIO_SWITCH_CLK = 74,
    VexaHalBusTASS_M4SS_USB_SWITCH_CLK = 75,
    VexaHalBusROM_MISC_STATIC = 76,
    VexaHalBusM4_SOC_CLK_FOR_OTHER = 77,
    VexaHalBusICACHE = 78,
    VexaHalBusUlpTOUCH_SENSOR_PCLK = 79,
    VexaHalBusUlpFIM_AHB_CLK = 80,
    VexaHalBusUlpULPSS_TASS_QUASI_SYNC = 81,
    VexaHalBusUlpULPSS_M4SS_SLV_SEL = 82,
    VexaHalBusUlpAUX_SOC_EXT_TRIG_2_SEL = 83,
    VexaHalBusUlpAUX_SOC_EXT_TRIG_1_SEL = 84,
    VexaHalBusUlpAUX_ULP_EXT_TRIG_2_SEL = 85,
    VexaHalBusUlpAUX_ULP_EXT_TRIG_1_SEL = 86,
    VexaHalBusUlpTIMER_PCLK_EN = 87,
    VexaHalBusUlpEGPIO_PCLK_EN = 88,
    VexaHalBusUlpEGPIO_PCLK_DYN_CTRL_DISABLE_ULP = 89,
    VexaHalBusUlpCLK_ULP_MEMORIES = 90,
    VexaHalBusUlpVAD_CLK_EN = 91,
    VexaHalBusUlpFIM_CLK_EN = 92,
    VexaHalBusUlpREG_ACCESS_SPI_CLK_EN = 93,
    VexaHalBusUlpEGPIO_CLK_EN = 94,
    VexaHalBusUlpCLK_TIMER = 95,
    VexaHalBusUlpVAD_PCLK = 96,
    VexaHalBusUlpFIM_PCLK = 97,
    VexaHalBusUlpSCLK_UART = 98,
    VexaHalBusUlpPCLK_UART = 99,
    VexaHalBusUlpSCLK_SSI_MASTER = 100,
    VexaHalBusUlpPCLK_SSI_MASTER = 101,
    VexaHalBusUlpCLK_I2S = 102,
    VexaHalBusUlpPCLK_I2C = 103,
    VexaHalBusUlpIR_PCLK_EN = 104,
    VexaHalBusUlpPCM_FSYNC_START = 105,
    VexaHalBusUlpPCM = 106,
    VexaHalBusMAX = 107,
};

/* One single-bit mask per gate, in the gate's enable register. */
extern const uint32_t vexa_hal_bus[VexaHalBusMAX];

/* Does nothing; the gates are switched by the drivers. */
void vexa_hal_bus_init_early(void);

/* Switch one gate on or off inside a critical section. Crashes for an id above 106, when enabling a
 * gate that is on and when disabling one that is off. Threads, interrupts, before the scheduler. */
void vexa_hal_bus_enable(VexaHalBus bus);
void vexa_hal_bus_disable(VexaHalBus bus);

#ifdef __cplusplus
}
#endif

#endif
