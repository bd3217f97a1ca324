/* Register layout of the chip: block addresses, register offsets and bit positions shared by the
 * hardware layer and the chip model. Values the board documentation fixes are used as given; the rest
 * (offsets and bits it leaves open) are defined here once, so both sides agree. */
#ifndef VEXA_CHIP_REGS_H
#define VEXA_CHIP_REGS_H

/* ---- Chip interrupt numbers (exception number = 16 + irqn) ------------------------------------- */
#define VEXA_CHIP_IRQ_TIMER0 2u
#define VEXA_CHIP_IRQ_TIMER1 3u
#define VEXA_CHIP_IRQ_TIMER2 4u
#define VEXA_CHIP_IRQ_TIMER3 5u
#define VEXA_CHIP_IRQ_UDMA1 10u
#define VEXA_CHIP_IRQ_ULP_UART 12u
#define VEXA_CHIP_IRQ_ULP_GPIO_PIN 18u
#define VEXA_CHIP_IRQ_ULP_GPIO_GROUP 19u
#define VEXA_CHIP_IRQ_UULP_GPIO 21u
#define VEXA_CHIP_IRQ_GPDMA 31u
#define VEXA_CHIP_IRQ_UDMA0 33u
#define VEXA_CHIP_IRQ_USART0 38u
#define VEXA_CHIP_IRQ_UART1 39u
#define VEXA_CHIP_IRQ_QEI 49u
#define VEXA_CHIP_IRQ_HP_GPIO_GROUP0 50u
#define VEXA_CHIP_IRQ_HP_GPIO_GROUP1 51u
#define VEXA_CHIP_IRQ_HP_GPIO_PIN0 52u /* HP pin interrupt n is 52 + n, n = 0..7 */
#define VEXA_CHIP_IRQ_COUNT 75u

/* ---- M4 clock block ----------------------------------------------------------------------------- */
#define VEXA_CHIP_M4CLK_BASE 0x46000000u
/* Clock-enable registers: a write to SET turns the written bits on, to CLR turns them off; both
 * read back the current enables. */
#define VEXA_CHIP_M4CLK_ENABLE_SET_REG1 0x00u
#define VEXA_CHIP_M4CLK_ENABLE_CLR_REG1 0x04u
#define VEXA_CHIP_M4CLK_ENABLE_SET_REG2 0x08u
#define VEXA_CHIP_M4CLK_ENABLE_CLR_REG2 0x0Cu
#define VEXA_CHIP_M4CLK_ENABLE_SET_REG3 0x10u
#define VEXA_CHIP_M4CLK_ENABLE_CLR_REG3 0x14u
/* Clock configuration register 1: QSPI flash clock. */
#define VEXA_CHIP_M4CLK_CONFIG_REG1 0x18u
#define VEXA_CHIP_QSPI_CLK_SEL_SHIFT 0u
#define VEXA_CHIP_QSPI_CLK_SEL_MASK 0x7u
#define VEXA_CHIP_QSPI_CLK_DIV_SHIFT 3u
#define VEXA_CHIP_QSPI_CLK_DIV_MASK 0x3Fu
#define VEXA_CHIP_QSPI_CLK_SWALLOW_BIT (1u << 9)
#define VEXA_CHIP_QSPI_CLK_ODD_DIV_BIT (1u << 10)
/* Clock configuration register 2: USART0 (select bits 0-2, divider 3-6), UART1 (7-9, 10-13). */
#define VEXA_CHIP_M4CLK_CONFIG_REG2 0x1Cu
#define VEXA_CHIP_USART0_CLK_SEL_SHIFT 0u
#define VEXA_CHIP_USART0_CLK_DIV_SHIFT 3u
#define VEXA_CHIP_UART1_CLK_SEL_SHIFT 7u
#define VEXA_CHIP_UART1_CLK_DIV_SHIFT 10u
#define VEXA_CHIP_USART_CLK_SEL_MASK 0x7u
#define VEXA_CHIP_USART_CLK_DIV_MASK 0xFu
/* Clock configuration register 4: bits 25-30 feed the ULP UART from the core's side. */
#define VEXA_CHIP_M4CLK_CONFIG_REG4 0x24u
#define VEXA_CHIP_ULP_UART_M4_CLK_MASK (0x3Fu << 25)
/* Application core clock: source in bits 0-3, divider in bits 4-9 (0 = undivided). */
#define VEXA_CHIP_M4CLK_SOC_CLK_CONFIG 0x30u
#define VEXA_CHIP_SOC_CLK_SEL_SHIFT 0u
#define VEXA_CHIP_SOC_CLK_SEL_MASK 0xFu
#define VEXA_CHIP_SOC_CLK_DIV_SHIFT 4u
#define VEXA_CHIP_SOC_CLK_DIV_MASK 0x3Fu
#define VEXA_CHIP_SOC_CLK_SEL_ULP_REF 0u
#define VEXA_CHIP_SOC_CLK_SEL_SOC_PLL 1u
#define VEXA_CHIP_SOC_CLK_SEL_INTF_PLL 2u
/* PLL and clock-switch status. */
#define VEXA_CHIP_M4CLK_PLL_STAT_REG 0x58u
#define VEXA_CHIP_PLL_STAT_INTF_PLL_LOCK (1u << 3)
#define VEXA_CHIP_PLL_STAT_I2S_PLL_LOCK (1u << 4)
#define VEXA_CHIP_PLL_STAT_SOC_PLL_LOCK (1u << 5)
#define VEXA_CHIP_PLL_STAT_MODEM_PLL_LOCK (1u << 6)
#define VEXA_CHIP_PLL_STAT_QSPI_CLK_SWITCHED (1u << 9)
#define VEXA_CHIP_PLL_STAT_USART0_CLK_SWITCHED (1u << 10)
#define VEXA_CHIP_PLL_STAT_UART1_CLK_SWITCHED (1u << 11)
#define VEXA_CHIP_PLL_STAT_SOC_CLK_SWITCHED (1u << 12)
/* PLL configuration: output = crystal / M * N, with M in bits 16-21 and N in bits 0-9; bit 31 runs
 * the PLL. A write restarts it, and it reports lock in the status register after its lock time. */
#define VEXA_CHIP_M4CLK_SOC_PLL_CONFIG 0x60u
#define VEXA_CHIP_M4CLK_INTF_PLL_CONFIG 0x64u
#define VEXA_CHIP_PLL_N_SHIFT 0u
#define VEXA_CHIP_PLL_N_MASK 0x3FFu
#define VEXA_CHIP_PLL_M_SHIFT 16u
#define VEXA_CHIP_PLL_M_MASK 0x3Fu
#define VEXA_CHIP_PLL_ENABLE_BIT (1u << 31)
#define VEXA_CHIP_M4CLK_SIZE 0x100u

/* Peripheral clock gates, in gate id order: X(name, register, bit). Registers 1 to 3 are the M4
 * clock-enable registers (separate set and clear registers); register 4 is the ULP soft-set register
 * (bits set and cleared in place). */
#define VEXA_CHIP_GATE_REG_ULP 4u
#define VEXA_CHIP_BUS_GATE_COUNT 107u
#define VEXA_CHIP_BUS_GATES(X)                             \
    X(USART1_PCLK, 1, 0)                         /* 0 */   \
    X(USART1_SCLK, 1, 1)                         /* 1 */   \
    X(USART2_PCLK, 1, 2)                         /* 2 */   \
    X(USART2_SCLK, 1, 3)                         /* 3 */   \
    X(QSPI_2_CLK, 1, 4)                          /* 4 */   \
    X(QSPI_2_HCLK, 1, 5)                         /* 5 */   \
    X(QSPI_2_M4_SOC_SYNC, 1, 6)                  /* 6 */   \
    X(QSPI_2_CLK_ONEHOT, 1, 7)                   /* 7 */   \
    X(CT_CLK, 1, 9)                              /* 8 */   \
    X(CT_PCLK, 1, 10)                            /* 9 */   \
    X(ICACHE_CLK, 1, 11)                         /* 10 */  \
    X(ICACHE_CLK_2X, 1, 12)                      /* 11 */  \
    X(RPDMA_HCLK, 1, 13)                         /* 12 */  \
    X(SOC_PLL_SPI_CLK, 1, 14)                    /* 13 */  \
    X(IID_CLK, 1, 15)                            /* 14 */  \
    X(SDIO_SYS_HCLK, 1, 16)                      /* 15 */  \
    X(CRC_CLK_M4, 1, 17)                         /* 16 */  \
    X(M4SS_UM_CLK_STATIC_EN, 1, 18)              /* 17 */  \
    X(ETH_HCLK, 1, 19)                           /* 18 */  \
    X(HWRNG_PCLK, 1, 22)                         /* 19 */  \
    X(GNSS_MEM_CLK, 1, 23)                       /* 20 */  \
    X(CCI_PCLK, 1, 24)                           /* 21 */  \
    X(CCI_HCLK, 1, 25)                           /* 22 */  \
    X(CCI_CLK, 1, 26)                            /* 23 */  \
    X(MASK_HOST_CLK_WAIT_FIX, 1, 27)             /* 24 */  \
    X(MASK31_HOST_CLK_CNT, 1, 28)                /* 25 */  \
    X(SD_MEM_INTF_CLK, 1, 29)                    /* 26 */  \
    X(MASK_HOST_CLK_AVAILABLE_FIX, 1, 30)        /* 27 */  \
    X(ULPSS_CLK, 1, 31)                          /* 28 */  \
    X(GEN_SPI_MST1_HCLK, 2, 0)                   /* 29 */  \
    X(CAN1_PCLK, 2, 2)                           /* 30 */  \
    X(CAN1_CLK, 2, 3)                            /* 31 */  \
    X(UDMA_HCLK, 2, 6)                           /* 32 */  \
    X(I2C_BUS_CLK, 2, 7)                         /* 33 */  \
    X(I2C_2_BUS_CLK, 2, 8)                       /* 34 */  \
    X(SSI_SLV_PCLK, 2, 9)                        /* 35 */  \
    X(SSI_SLV_SCLK, 2, 10)                       /* 36 */  \
    X(QSPI_CLK, 2, 11)                           /* 37 */  \
    X(QSPI_HCLK, 2, 12)                          /* 38 */  \
    X(I2SM_SCLK, 2, 13)                          /* 39 */  \
    X(I2SM_INTF_SCLK, 2, 14)                     /* 40 */  \
    X(I2SM_PCLK, 2, 16)                          /* 41 */  \
    X(QEI_PCLK, 2, 17)                           /* 42 */  \
    X(MCPWM_PCLK, 2, 18)                         /* 43 */  \
    X(SGPIO_PCLK, 2, 20)                         /* 44 */  \
    X(EGPIO_PCLK, 2, 21)                         /* 45 */  \
    X(ARM_CLK, 2, 22)                            /* 46 */  \
    X(SSI_MST_PCLK, 2, 23)                       /* 47 */  \
    X(SSI_MST_SCLK, 2, 24)                       /* 48 */  \
    X(MEM2_CLK, 2, 25)                           /* 49 */  \
    X(MEM_CLK_ULP, 2, 26)                        /* 50 */  \
    X(ROM_CLK, 2, 27)                            /* 51 */  \
    X(PLL_INTF_CLK, 2, 28)                       /* 52 */  \
    X(SEMAPHORE_CLK, 2, 29)                      /* 53 */  \
    X(TOT_CLK, 2, 30)                            /* 54 */  \
    X(RMII_SOFT_RESET, 2, 31)                    /* 55 */  \
    X(BUS_CLK, 3, 0)                             /* 56 */  \
    X(M4_CORE_CLK, 3, 1)                         /* 57 */  \
    X(CM_BUS_CLK, 3, 2)                          /* 58 */  \
    X(MISC_CONFIG_PCLK, 3, 4)                    /* 59 */  \
    X(EFUSE_CLK, 3, 5)                           /* 60 */  \
    X(ICM_CLK, 3, 6)                             /* 61 */  \
    X(MEM1_CLK, 3, 7)                            /* 62 */  \
    X(MEM3_CLK, 3, 8)                            /* 63 */  \
    X(USB_PHY_CLK_IN, 3, 12)                     /* 64 */  \
    X(QSPI_CLK_ONEHOT, 3, 13)                    /* 65 */  \
    X(QSPI_M4_SOC_SYNC, 3, 14)                   /* 66 */  \
    X(EGPIO_CLK, 3, 16)                          /* 67 */  \
    X(I2C_CLK, 3, 17)                            /* 68 */  \
    X(I2C_2_CLK, 3, 18)                          /* 69 */  \
    X(EFUSE_PCLK, 3, 19)                         /* 70 */  \
    X(SGPIO_CLK, 3, 20)                          /* 71 */  \
    X(TASS_M4SS_64K_SWITCH_CLK, 3, 21)           /* 72 */  \
    X(TASS_M4SS_128K_SWITCH_CLK, 3, 22)          /* 73 */  \
    X(TASS_M4SS_SDIO_SWITCH_CLK, 3, 23)          /* 74 */  \
    X(TASS_M4SS_USB_SWITCH_CLK, 3, 24)           /* 75 */  \
    X(ROM_MISC_STATIC, 3, 25)                    /* 76 */  \
    X(M4_SOC_CLK_FOR_OTHER, 3, 26)               /* 77 */  \
    X(ICACHE, 3, 27)                             /* 78 */  \
    X(UlpTOUCH_SENSOR_PCLK, 4, 31)               /* 79 */  \
    X(UlpFIM_AHB_CLK, 4, 30)                     /* 80 */  \
    X(UlpULPSS_TASS_QUASI_SYNC, 4, 27)           /* 81 */  \
    X(UlpULPSS_M4SS_SLV_SEL, 4, 26)              /* 82 */  \
    X(UlpAUX_SOC_EXT_TRIG_2_SEL, 4, 25)          /* 83 */  \
    X(UlpAUX_SOC_EXT_TRIG_1_SEL, 4, 24)          /* 84 */  \
    X(UlpAUX_ULP_EXT_TRIG_2_SEL, 4, 23)          /* 85 */  \
    X(UlpAUX_ULP_EXT_TRIG_1_SEL, 4, 22)          /* 86 */  \
    X(UlpTIMER_PCLK_EN, 4, 21)                   /* 87 */  \
    X(UlpEGPIO_PCLK_EN, 4, 20)                   /* 88 */  \
    X(UlpEGPIO_PCLK_DYN_CTRL_DISABLE_ULP, 4, 19) /* 89 */  \
    X(UlpCLK_ULP_MEMORIES, 4, 18)                /* 90 */  \
    X(UlpVAD_CLK_EN, 4, 17)                      /* 91 */  \
    X(UlpFIM_CLK_EN, 4, 16)                      /* 92 */  \
    X(UlpREG_ACCESS_SPI_CLK_EN, 4, 15)           /* 93 */  \
    X(UlpEGPIO_CLK_EN, 4, 14)                    /* 94 */  \
    X(UlpCLK_TIMER, 4, 13)                       /* 95 */  \
    X(UlpVAD_PCLK, 4, 12)                        /* 96 */  \
    X(UlpFIM_PCLK, 4, 11)                        /* 97 */  \
    X(UlpSCLK_UART, 4, 10)                       /* 98 */  \
    X(UlpPCLK_UART, 4, 9)                        /* 99 */  \
    X(UlpSCLK_SSI_MASTER, 4, 8)                  /* 100 */ \
    X(UlpPCLK_SSI_MASTER, 4, 7)                  /* 101 */ \
    X(UlpCLK_I2S, 4, 6)                          /* 102 */ \
    X(UlpPCLK_I2C, 4, 5)                         /* 103 */ \
    X(UlpIR_PCLK_EN, 4, 3)                       /* 104 */ \
    X(UlpPCM_FSYNC_START, 4, 1)                  /* 105 */ \
    X(UlpPCM, 4, 0)                              /* 106 */

/* Board clocks. */
#define VEXA_CHIP_XTAL_HZ 40000000u
#define VEXA_CHIP_ULP_REF_CLK_HZ 32000000u

/* ULP clock block: the miscellaneous soft-set register (ULP gate bits, set and cleared in place) and
 * the ULP peripheral clock configuration. */
#define VEXA_CHIP_ULPCLK_MISC_SOFT_SET_REG 0x24041400u
#define VEXA_CHIP_ULPCLK_CONFIG_REG 0x24041420u
/* ULP UART clock source in bits 1-4 of the ULP peripheral clock configuration. */
#define VEXA_CHIP_ULP_UART_CLK_SEL_SHIFT 1u
#define VEXA_CHIP_ULP_UART_CLK_SEL_MASK 0xFu

/* Chip set-up registers written as-is during clock and DMA set-up. */
#define VEXA_CHIP_SETUP_REG_20280024 0x20280024u
#define VEXA_CHIP_SETUP_REG_46008018 0x46008018u
#define VEXA_CHIP_SETUP_REG_46008044 0x46008044u
#define VEXA_CHIP_SETUP_REG_46008058 0x46008058u
#define VEXA_CHIP_SETUP_REG_4611000C 0x4611000Cu
#define VEXA_CHIP_SETUP_REG_24048120 0x24048120u
/* Pad ownership of the application core. */
#define VEXA_CHIP_PAD_OWNER_REG_41300610 0x41300610u
#define VEXA_CHIP_PAD_OWNER_REG_41300618 0x41300618u

/* ---- uDMA0 controller (32 channels) --------------------------------------------------------------- */
#define VEXA_CHIP_UDMA0_BASE 0x44030000u
#define VEXA_CHIP_UDMA_CHANNELS 32u
#define VEXA_CHIP_UDMA_STATUS 0x000u        /* read: bit 0 master enable, bits 16-20 channels - 1 */
#define VEXA_CHIP_UDMA_CFG 0x004u           /* write: bit 0 master enable */
#define VEXA_CHIP_UDMA_CTRL_BASE_PTR 0x008u /* descriptor table address, 1024-byte aligned */
#define VEXA_CHIP_UDMA_ALT_CTRL_BASE_PTR 0x00Cu
#define VEXA_CHIP_UDMA_CHNL_SW_REQUEST 0x014u
#define VEXA_CHIP_UDMA_CHNL_REQ_MASK_SET 0x020u
#define VEXA_CHIP_UDMA_CHNL_REQ_MASK_CLR 0x024u
#define VEXA_CHIP_UDMA_CHNL_ENABLE_SET 0x028u
#define VEXA_CHIP_UDMA_CHNL_ENABLE_CLR 0x02Cu
#define VEXA_CHIP_UDMA_CHNL_PRI_ALT_SET 0x030u
#define VEXA_CHIP_UDMA_CHNL_PRI_ALT_CLR 0x034u
#define VEXA_CHIP_UDMA_ERR_CLR 0x04Cu     /* bit 0: a bus error stopped a channel; write 1 to clear */
#define VEXA_CHIP_UDMA_CONFIG_CTRL 0x050u /* bit 0: raise the interrupt when a channel is done */
#define VEXA_CHIP_UDMA_DONE_STATUS 0x058u /* one bit per channel; write 1 to clear */
#define VEXA_CHIP_UDMA_SIZE 0x100u
/* Descriptor control word fields. */
#define VEXA_CHIP_UDMA_CTRL_CYCLE_SHIFT 0u
#define VEXA_CHIP_UDMA_CTRL_CYCLE_MASK 0x7u
#define VEXA_CHIP_UDMA_CTRL_COUNT_SHIFT 4u
#define VEXA_CHIP_UDMA_CTRL_COUNT_MASK 0x3FFu
#define VEXA_CHIP_UDMA_CTRL_ARBITR_SHIFT 14u
#define VEXA_CHIP_UDMA_CTRL_ARBITR_MASK 0xFu
#define VEXA_CHIP_UDMA_CTRL_SRC_WIDTH_SHIFT 24u
#define VEXA_CHIP_UDMA_CTRL_SRC_INC_SHIFT 26u
#define VEXA_CHIP_UDMA_CTRL_DST_WIDTH_SHIFT 28u
#define VEXA_CHIP_UDMA_CTRL_DST_INC_SHIFT 30u
#define VEXA_CHIP_UDMA_INC_NONE 3u
#define VEXA_CHIP_UDMA_CYCLE_STOP 0u
#define VEXA_CHIP_UDMA_CYCLE_BASIC 1u
#define VEXA_CHIP_UDMA_CYCLE_AUTO 2u

/* ---- UARTs: USART0, UART1 and the ULP UART, 16550-compatible with a fractional divisor ---------- */
#define VEXA_CHIP_USART0_BASE 0x44000000u
#define VEXA_CHIP_UART1_BASE 0x45020000u
#define VEXA_CHIP_ULP_UART_BASE 0x24041800u
#define VEXA_CHIP_UART_SIZE 0x100u
#define VEXA_CHIP_UART_FIFO_DEPTH 16u
/* uDMA0 request lines: receive (the FIFO holds a byte) and transmit (the FIFO has room). */
#define VEXA_CHIP_UDMA_USART0_RX 24u
#define VEXA_CHIP_UDMA_USART0_TX 25u
#define VEXA_CHIP_UDMA_UART1_RX 26u
#define VEXA_CHIP_UDMA_UART1_TX 27u
/* Registers. Offsets 0 and 4 are the divisor while the latch is open (line control bit 7). */
#define VEXA_CHIP_UART_RBR 0x00u /* read: receive FIFO */
#define VEXA_CHIP_UART_THR 0x00u /* write: transmit FIFO */
#define VEXA_CHIP_UART_DLL 0x00u
#define VEXA_CHIP_UART_DLH 0x04u
#define VEXA_CHIP_UART_IER 0x04u
#define VEXA_CHIP_UART_IIR 0x08u /* read */
#define VEXA_CHIP_UART_FCR 0x08u /* write */
#define VEXA_CHIP_UART_LCR 0x0Cu
#define VEXA_CHIP_UART_MCR 0x10u
#define VEXA_CHIP_UART_LSR 0x14u
#define VEXA_CHIP_UART_MSR 0x18u
#define VEXA_CHIP_UART_SCR 0x1Cu
#define VEXA_CHIP_UART_USR 0x7Cu
#define VEXA_CHIP_UART_TFL 0x80u /* bytes in the transmit FIFO */
#define VEXA_CHIP_UART_RFL 0x84u /* bytes in the receive FIFO */
#define VEXA_CHIP_UART_DLF 0xC0u /* divisor fraction, 1/64 steps */
#define VEXA_CHIP_UART_DLF_MASK 0x3Fu
/* Interrupt enable. */
#define VEXA_CHIP_UART_IER_ERBFI (1u << 0) /* received data and character time-out */
#define VEXA_CHIP_UART_IER_ETBEI (1u << 1) /* transmit holding register empty */
#define VEXA_CHIP_UART_IER_ELSI (1u << 2)  /* receiver line status */
/* Interrupt identity (low 4 bits); bits 6-7 read 1 while the FIFOs are on. */
#define VEXA_CHIP_UART_IIR_ID_MASK 0x0Fu
#define VEXA_CHIP_UART_IIR_MODEM_STATUS 0x0u
#define VEXA_CHIP_UART_IIR_NONE 0x1u
#define VEXA_CHIP_UART_IIR_THR_EMPTY 0x2u
#define VEXA_CHIP_UART_IIR_RX_DATA 0x4u
#define VEXA_CHIP_UART_IIR_RX_LINE_STATUS 0x6u
#define VEXA_CHIP_UART_IIR_BUSY_DETECT 0x7u
#define VEXA_CHIP_UART_IIR_CHAR_TIMEOUT 0xCu
#define VEXA_CHIP_UART_IIR_FIFOS_ON 0xC0u
/* FIFO control (write-only); the two reset bits clear themselves. */
#define VEXA_CHIP_UART_FCR_FIFOE (1u << 0)
#define VEXA_CHIP_UART_FCR_RFIFOR (1u << 1)
#define VEXA_CHIP_UART_FCR_XFIFOR (1u << 2)
#define VEXA_CHIP_UART_FCR_DMAM (1u << 3)
/* Line control: word length in bits 0-1 (3: 8 bits), two stop bits, parity; bit 7 opens the latch. */
#define VEXA_CHIP_UART_LCR_8N1 0x03u
#define VEXA_CHIP_UART_LCR_STOP2 (1u << 2)
#define VEXA_CHIP_UART_LCR_PEN (1u << 3)
#define VEXA_CHIP_UART_LCR_BREAK (1u << 6)
#define VEXA_CHIP_UART_LCR_DLAB (1u << 7)
/* Modem control: RTS, and automatic flow control (RTS follows the receive FIFO, CTS holds the
 * transmitter) while both are set. */
#define VEXA_CHIP_UART_MCR_RTS (1u << 1)
#define VEXA_CHIP_UART_MCR_AFCE (1u << 5)
/* Line status. */
#define VEXA_CHIP_UART_LSR_DR (1u << 0)
#define VEXA_CHIP_UART_LSR_OE (1u << 1)
#define VEXA_CHIP_UART_LSR_PE (1u << 2)
#define VEXA_CHIP_UART_LSR_FE (1u << 3)
#define VEXA_CHIP_UART_LSR_BI (1u << 4)
#define VEXA_CHIP_UART_LSR_THRE (1u << 5)
#define VEXA_CHIP_UART_LSR_TEMT (1u << 6)
/* Modem status: the CTS input. */
#define VEXA_CHIP_UART_MSR_CTS (1u << 4)
/* UART status. */
#define VEXA_CHIP_UART_USR_BUSY (1u << 0)
#define VEXA_CHIP_UART_USR_TFNF (1u << 1)
#define VEXA_CHIP_UART_USR_TFE (1u << 2)
#define VEXA_CHIP_UART_USR_RFNE (1u << 3)
#define VEXA_CHIP_UART_USR_RFF (1u << 4)

/* ---- GPIO: HP and ULP blocks share one layout --------------------------------------------------- */
#define VEXA_CHIP_HP_GPIO_BASE 0x46130000u
#define VEXA_CHIP_ULP_GPIO_BASE 0x2404C000u
#define VEXA_CHIP_HP_GPIO_PINS 76u
#define VEXA_CHIP_ULP_GPIO_PINS 12u
#define VEXA_CHIP_GPIO_INTR_SLOTS 8u
/* Pin configuration register at block + 16 * pin, data register 4 bytes above it. */
#define VEXA_CHIP_GPIO_PIN_STRIDE 16u
#define VEXA_CHIP_GPIO_CONFIG_OFFSET 0u
#define VEXA_CHIP_GPIO_DATA_OFFSET 4u
#define VEXA_CHIP_GPIO_CONFIG_DIR_INPUT_BIT (1u << 0) /* 1: output driver off */
#define VEXA_CHIP_GPIO_CONFIG_MODE_SHIFT 2u
#define VEXA_CHIP_GPIO_CONFIG_MODE_MASK 0xFu
/* Interrupt slots: control at block + 0x1200 + 8 * slot, status 4 bytes above it. */
#define VEXA_CHIP_GPIO_INTR_BASE 0x1200u
#define VEXA_CHIP_GPIO_INTR_STRIDE 8u
#define VEXA_CHIP_GPIO_INTR_CTRL_OFFSET 0u
#define VEXA_CHIP_GPIO_INTR_STATUS_OFFSET 4u
#define VEXA_CHIP_GPIO_INTR_RISE_EN_BIT (1u << 2)
#define VEXA_CHIP_GPIO_INTR_FALL_EN_BIT (1u << 3)
#define VEXA_CHIP_GPIO_INTR_PIN_SHIFT 8u
#define VEXA_CHIP_GPIO_INTR_PIN_MASK 0xFu
#define VEXA_CHIP_GPIO_INTR_PORT_SHIFT 12u
#define VEXA_CHIP_GPIO_INTR_PORT_MASK 0x3u
#define VEXA_CHIP_GPIO_INTR_STATUS_INT_BIT (1u << 0)      /* write 1 to clear */
#define VEXA_CHIP_GPIO_INTR_STATUS_RISE_BIT (1u << 1)     /* write 1 to clear */
#define VEXA_CHIP_GPIO_INTR_STATUS_FALL_BIT (1u << 2)     /* write 1 to clear */
#define VEXA_CHIP_GPIO_INTR_STATUS_MASK_SET_BIT (1u << 3) /* write 1 to mask; reads 1 while masked */
#define VEXA_CHIP_GPIO_INTR_STATUS_MASK_CLR_BIT (1u << 4) /* write 1 to unmask */
#define VEXA_CHIP_GPIO_BLOCK_SIZE 0x1300u

/* HP pads: one register per pin. */
#define VEXA_CHIP_HP_PAD_BASE 0x46004000u
#define VEXA_CHIP_HP_PAD_STRIDE 4u
#define VEXA_CHIP_PAD_DRIVE_SHIFT 0u
#define VEXA_CHIP_PAD_DRIVE_MASK 0x3u
#define VEXA_CHIP_HP_PAD_REN_BIT (1u << 4)
#define VEXA_CHIP_PAD_SLEW_SHIFT 5u
#define VEXA_CHIP_PAD_PULL_SHIFT 6u
#define VEXA_CHIP_PAD_PULL_MASK 0x3u
#define VEXA_CHIP_PAD_PULL_NONE 0u
#define VEXA_CHIP_PAD_PULL_UP 1u
#define VEXA_CHIP_PAD_PULL_DOWN 2u

/* ULP pads: pins 0-3 share the low byte of PAD_CONFIG0, pins 4-7 its second byte (fields 8 bits
 * higher), pins 8-11 the low byte of PAD_CONFIG1; receiver enables are one bit per pin. */
#define VEXA_CHIP_ULP_PAD_CONFIG0 0x2404A000u
#define VEXA_CHIP_ULP_PAD_CONFIG1 0x2404A004u
#define VEXA_CHIP_ULP_PAD_REN 0x2404A008u
#define VEXA_CHIP_ULP_PAD_GROUP_HIGH_SHIFT 8u
/* ULP SoC-GPIO mode: one register per ULP pin, function in bits 0-2. */
#define VEXA_CHIP_ULP_SOC_GPIO_MODE_BASE 0x24041A00u
#define VEXA_CHIP_ULP_SOC_GPIO_MODE_MASK 0x7u

/* ---- Always-on (UULP) GPIO ------------------------------------------------------------------------ */
#define VEXA_CHIP_UULP_GPIO_PINS 5u
#define VEXA_CHIP_UULP_GPIO_CTRL_BASE 0x2404861Cu /* + 4 * pin */
#define VEXA_CHIP_UULP_CTRL_MODE_MASK 0x7u
#define VEXA_CHIP_UULP_CTRL_REN_BIT (1u << 3)
#define VEXA_CHIP_UULP_CTRL_OEN_BIT (1u << 4) /* 1: output driver off */
#define VEXA_CHIP_UULP_CTRL_OUT_BIT (1u << 5)
#define VEXA_CHIP_UULP_INTR_BASE 0x12080000u
#define VEXA_CHIP_UULP_INTR_MASK_SET 0x12080000u /* write bit pin + 1 to mask; reads the mask */
#define VEXA_CHIP_UULP_INTR_MASK_CLR 0x12080004u /* write bit pin + 1 to unmask */
#define VEXA_CHIP_UULP_INTR_CLEAR 0x12080008u    /* write bit pin + 1 to clear its status */
#define VEXA_CHIP_UULP_INTR_STATUS 0x1208000Cu   /* bit pin + 1: an edge was seen */
#define VEXA_CHIP_UULP_INTR_CONFIG 0x12080010u   /* bit pin: rising edge, bit pin + 8: falling edge */
#define VEXA_CHIP_UULP_GPIO_INPUT 0x12080014u    /* bit pin: the pad's level */

/* ---- Motor-control PWM (four channels; the board uses 0, 2 and 3 for the status light) ---------- */
#define VEXA_CHIP_MCPWM_BASE 0x47070000u
#define VEXA_CHIP_MCPWM_CHANNELS 4u
#define VEXA_CHIP_MCPWM_TIME_PRD(ch) (0x000u + 4u * (ch))      /* period in counts, 16 bits */
#define VEXA_CHIP_MCPWM_COUNTER(ch) (0x010u + 4u * (ch))       /* read: the channel's counter */
#define VEXA_CHIP_MCPWM_DUTY(ch) (0x020u + 4u * (ch))          /* duty in counts, 16 bits */
#define VEXA_CHIP_MCPWM_TIME_PRD_CTRL(ch) (0x030u + 4u * (ch)) /* bit 0: single-event mode */
#define VEXA_CHIP_MCPWM_CH_CONFIG(ch) (0x040u + 4u * (ch))
#define VEXA_CHIP_MCPWM_CFG_OUTPUT_MODE_BIT (1u << 0) /* 1: independent low/high outputs */
#define VEXA_CHIP_MCPWM_CFG_BASE_MODE_SHIFT 4u        /* 0: free running */
#define VEXA_CHIP_MCPWM_CFG_BASE_MODE_MASK 0x7u
#define VEXA_CHIP_MCPWM_CFG_PRESCALE_SHIFT 8u /* period-control pre- and postscale */
#define VEXA_CHIP_MCPWM_CFG_PRESCALE_MASK 0xFFu
#define VEXA_CHIP_MCPWM_TIME_PRD_COMMON 0x050u /* bit 0: channels keep their own periods */
#define VEXA_CHIP_MCPWM_OUTPUT_POLARITY 0x054u /* bit 0 low side, bit 1 high side: 1 active high */
#define VEXA_CHIP_MCPWM_DUTY_CTRL_SET 0x058u   /* duty-cycle update control */
#define VEXA_CHIP_MCPWM_DUTY_CTRL_RESET 0x05Cu
#define VEXA_CHIP_MCPWM_RUN_SET 0x060u       /* write bit ch to start; reads running channels */
#define VEXA_CHIP_MCPWM_RUN_CLR 0x064u       /* write bit ch to stop */
#define VEXA_CHIP_MCPWM_COUNTER_RESET 0x068u /* write bit ch: its counter to 0 */
#define VEXA_CHIP_MCPWM_SIZE 0x100u
/* The pin function that carries a channel's high-side output. */
#define VEXA_CHIP_MCPWM_PIN_FUNCTION 10u

/* ---- Quadrature encoder interface --------------------------------------------------------------- */
#define VEXA_CHIP_QEI_BASE 0x47060000u
#define VEXA_CHIP_QEI_CTRL_SET 0x00u                     /* write 1 bits to set; reads the control bits */
#define VEXA_CHIP_QEI_CTRL_RESET 0x04u                   /* write 1 bits to clear */
#define VEXA_CHIP_QEI_CTRL_VELOCITY_START_BIT (1u << 11) /* velocity measurement running */
#define VEXA_CHIP_QEI_CNTLR_INIT 0x08u
#define VEXA_CHIP_QEI_ENCODING_MODE_SHIFT 0u /* 0: off, 1: quadrature */
#define VEXA_CHIP_QEI_ENCODING_MODE_MASK 0x3u
#define VEXA_CHIP_QEI_POSITION_CNT 0x0Cu /* 16-bit position counter, read and write */
#define VEXA_CHIP_QEI_INTR_STATUS 0x10u  /* read: latched events */
#define VEXA_CHIP_QEI_INTR_ACK 0x14u     /* write 1 bits to clear */
#define VEXA_CHIP_QEI_INTR_MASK 0x18u    /* write 1 bits to mask; reads the mask */
#define VEXA_CHIP_QEI_INTR_UNMASK 0x1Cu  /* write 1 bits to unmask; reads the mask */
#define VEXA_CHIP_QEI_CLK_FREQ 0x20u     /* velocity clock divider minus one */
#define VEXA_CHIP_QEI_DELTA_TIME 0x24u   /* velocity period, in divided clocks */
#define VEXA_CHIP_QEI_POSITION_MATCH 0x28u
#define VEXA_CHIP_QEI_VELOCITY_CMP 0x2Cu
#define VEXA_CHIP_QEI_VELOCITY 0x30u /* read: counts in the last period */
#define VEXA_CHIP_QEI_SIZE 0x100u
#define VEXA_CHIP_QEI_INTR_POS_CNT_RESET (1u << 0) /* the counter wrapped through 0 */
#define VEXA_CHIP_QEI_INTR_VELOCITY_LESS (1u << 3) /* a period below the velocity compare */
#define VEXA_CHIP_QEI_INTR_POS_MATCH (1u << 4)     /* the counter reached the match value */
#define VEXA_CHIP_QEI_INTR_VELOCITY_DONE (1u << 5) /* a velocity period ended */
/* Pin functions of the encoder path: the ULP pads' SoC function and the internal pads' QEI function. */
#define VEXA_CHIP_QEI_ULP_PIN_FUNCTION 6u
#define VEXA_CHIP_QEI_HP_PIN_FUNCTION 3u

/* ---- Random-number generator ------------------------------------------------------------------- */
#define VEXA_CHIP_HWRNG_BASE 0x45090000u
#define VEXA_CHIP_HWRNG_CTRL 0x00u   /* bit 0 runs the generator */
#define VEXA_CHIP_HWRNG_RANDOM 0x04u /* read: a fresh 32-bit word while running, 0 while stopped */
#define VEXA_CHIP_HWRNG_SIZE 0x100u
#define VEXA_CHIP_HWRNG_CTRL_START_BIT (1u << 0)

#endif
