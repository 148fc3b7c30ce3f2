/* SSI: the flash's serial interface, set up by the boot block for XIP (RP2040 datasheet 4.10.13).
   Plain macros: the boot block's assembly includes this file. */
#pragma once

#define SSI_BASE 0x18000000
#define SSI_CTRLR0_OFFSET 0x00
#define SSI_CTRLR0_SPI_FRF_LSB 21
#define SSI_CTRLR0_SPI_FRF_VALUE_STD 0
#define SSI_CTRLR0_DFS_32_LSB 16
#define SSI_CTRLR0_TMOD_LSB 8
#define SSI_CTRLR0_TMOD_VALUE_EEPROM_READ 3
#define SSI_CTRLR1_OFFSET 0x04
#define SSI_SSIENR_OFFSET 0x08
#define SSI_BAUDR_OFFSET 0x14
#define SSI_SR_OFFSET 0x28
#define SSI_SR_RFNE (1 << 3)
#define SSI_DR0_OFFSET 0x60
#define SSI_SPI_CTRLR0_OFFSET 0xf4
#define SSI_SPI_CTRLR0_XIP_CMD_LSB 24
#define SSI_SPI_CTRLR0_INST_L_LSB 8
#define SSI_SPI_CTRLR0_INST_L_VALUE_8B 2
#define SSI_SPI_CTRLR0_ADDR_L_LSB 2
#define SSI_SPI_CTRLR0_TRANS_TYPE_LSB 0
#define SSI_SPI_CTRLR0_TRANS_TYPE_VALUE_1C1A 0

#define PPB_VTOR_ADDR 0xe000ed08
