# The board backend's sources that hold no register access and so also build on the host, where
# tests/board/ checks them against small fakes of the hardware below. Paths from the project root.
set(ZEB_BOARD_PORTABLE_SOURCES
  board/rp/flash_store.cpp
  board/rp/usb/cdc_device.cpp
  board/rp/usb/cdc_stream.cpp
  board/rp/usb/usb_descriptors.cpp
  tools/zeb-image/check.cpp
  tools/zeb-image/crc32.cpp
  tools/zeb-image/elf.cpp
  tools/zeb-image/file_io.cpp
  tools/zeb-image/image_def.cpp
  tools/zeb-image/stack.cpp
  tools/zeb-image/uf2.cpp
  board/rp/spi_clock.cpp
)
