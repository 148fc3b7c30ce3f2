// Host input framing: binary frames, plain text lines and "MS" lines.
#include "../ZEB_board.h"
#include "../period.h"

#include <string.h>

int get_bytes_from_USB() { return -1; }

double get_double(int start) {
  double d;
  memcpy(&d, USB_data + start, sizeof d);
  return d;
}
