// The Pico SDK operations the firmware uses: GPIO, SPI0, short sleeps, the hardware spin lock and
// the watchdog reboot. On the board these come from the SDK; off the board a host backend
// implements them against a simulated board.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef unsigned int uint;

// GPIO. gpio_init puts a pin under software control with output level low; gpio_set_dir(pin,
// GPIO_OUT) makes it drive that level; gpio_put changes the level at once, in program order with
// other pin writes and SPI transfers.
enum gpio_function { GPIO_FUNC_SIO = 5, GPIO_FUNC_SPI = 1 };
#define GPIO_OUT 1
#define GPIO_IN 0
void gpio_init(uint gpio);
void gpio_set_dir(uint gpio, bool out);
void gpio_put(uint gpio, bool value);
void gpio_set_function(uint gpio, enum gpio_function fn);

// SPI. One block, SPI0, used as bus master with 8-bit frames.
typedef struct spi_inst spi_inst_t;
extern spi_inst_t *const spi0;
typedef enum { SPI_CPOL_0 = 0, SPI_CPOL_1 = 1 } spi_cpol_t;
typedef enum { SPI_CPHA_0 = 0, SPI_CPHA_1 = 1 } spi_cpha_t;
typedef enum { SPI_LSB_FIRST = 0, SPI_MSB_FIRST = 1 } spi_order_t;
// Enables the block as bus master; returns the rate actually set.
uint spi_init(spi_inst_t *spi, uint baudrate);
// Holds from the next transfer on; the block stays enabled.
void spi_set_format(spi_inst_t *spi, uint data_bits, spi_cpol_t cpol, spi_cpha_t cpha,
                    spi_order_t order);
// Returns when the last bit has left the bus; received bytes are dropped.
int spi_write_blocking(spi_inst_t *spi, const uint8_t *src, size_t len);
// Sends repeated_tx_data for each byte and stores the received bytes in order of arrival.
int spi_read_blocking(spi_inst_t *spi, uint8_t repeated_tx_data, uint8_t *dst, size_t len);

// Sleeps return no earlier than the time given.
void sleep_us(uint64_t us);
void sleep_ms(uint32_t ms);
// The body of a busy-wait loop.
void tight_loop_contents();

// Hardware spin locks: mutual exclusion with acquire and release ordering; interrupts stay enabled.
typedef volatile uint32_t spin_lock_t;
// A free lock number; with required set it does not return without one.
int spin_lock_claim_unused(bool required);
spin_lock_t *spin_lock_init(uint lock_num);
void spin_lock_unsafe_blocking(spin_lock_t *lock);
void spin_unlock_unsafe(spin_lock_t *lock);

// Reboot through the watchdog after delay_ms; pc 0 and sp 0 take the normal boot path.
void watchdog_reboot(uint32_t pc, uint32_t sp, uint32_t delay_ms);

// Off the board, the simulated board's versions of the busiest calls are defined inline here, so
// that they cost the firmware next to nothing; the board builds see the declarations alone.
#if defined(__linux__)
#include "../../host/pico_inline.h"
#endif
