// The flash's pad controls, kept across the boot ROM's flash functions: connect_internal_flash
// puts every QSPI pad back to its reset value (drive strength, slew, Schmitt trigger, pulls, and on
// the RP2350 the isolation), whatever the boot or the image had set. Inlined into the RAM function
// that calls the ROM, which may not call into flash.
#pragma once

#include <stdint.h>

#include "regs/pads_qspi.h"

struct QspiPads {
  static constexpr unsigned kCount = (PADS_QSPI_GPIO_QSPI_SS - PADS_QSPI_VOLTAGE_SELECT) / 4 + 1;
  uint32_t word[kCount];
};

inline __attribute__((always_inline)) volatile uint32_t *qspi_pad(unsigned i) {
  return reinterpret_cast<volatile uint32_t *>(PADS_QSPI_VOLTAGE_SELECT + 4 * i);
}

inline __attribute__((always_inline)) void qspi_pads_save(QspiPads &p) {
  for (unsigned i = 0; i < QspiPads::kCount; i++) p.word[i] = *qspi_pad(i);
}

// The voltage select goes back first, so that no pad is driven for a moment at the wrong supply
// setting.
inline __attribute__((always_inline)) void qspi_pads_restore(const QspiPads &p) {
  for (unsigned i = 0; i < QspiPads::kCount; i++) *qspi_pad(i) = p.word[i];
}
