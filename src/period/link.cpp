// Host input framing: binary frames, plain text lines and "MS" lines.
#include <string.h>

#include "../ZEB_board.h"
#include "../period.h"

// Bytes of an over-long line dropped in one call at most, so that an endless stream without a
// carriage return cannot hold the control loop.
#define USB_DISCARD_CHUNK USB_DATA_SIZE

// Drops the rest of an over-long line, up to and including its carriage return. Only bytes that
// are already waiting are taken, so this never blocks.
static void discard_line() {
  for (int n = 0; n < USB_DISCARD_CHUNK && Serial.available(); n++) {
    if (Serial.read() == '\r') {
      usb_discard = 0;
      return;
    }
  }
}

// Reads the rest of a text line behind the `have` bytes already in USB_data. Returns the length
// of the line, or -1 when it is longer than USB_LINE_MAX: then the refusal is printed and the
// rest of the line is left to discard_line.
static int read_line(int have) {
  int got = (int)Serial.readBytesUntil('\r', (char *)USB_data + have, USB_DATA_SIZE - have);
  int len = have + got;
  if (len <= USB_LINE_MAX) return len;
  Serial.println("MS Wrong data ." + String((const char *)USB_data, USB_LINE_MAX) + "!");
  usb_discard = 1;
  return -1;
}

int get_bytes_from_USB() {
  if (!Serial.available()) return -1;
  if (usb_discard) {
    discard_line();
    return -1;
  }
  // A lead of which only one byte arrived within the time-out starts a plain line.
  int lead = (int)Serial.readBytes(USB_data, 2);
  if (lead == 0) return -1;
  if (lead == 2 && USB_data[0] == 'S' && USB_data[1] == 'T') {
    if (Serial.readBytes(USB_data, 18) == 18) return 0;
    Serial.println("MS Wrong data num.");
    return -3;
  }
  bool ms = lead == 2 && USB_data[0] == 'M' && USB_data[1] == 'S';
  int len = read_line(lead);
  if (len < 0) return -2;
  if (ms) {
    // The separator after "MS" is dropped, whatever it is.
    String text = len > 3 ? String((const char *)USB_data + 3, len - 3) : String();
    Serial.println("MS " + text);
    if (do_serials(text) == 1) interpretlast();
    return -1;
  }
  String line((const char *)USB_data, len);
  if (do_serials(line) == 1) {
    interpretlast();
    return -1;
  }
  Serial.println("MS Wrong data ." + line + "!");
  return -2;
}

double get_double(int start) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; i--) bits = (bits << 8) | USB_data[start + i];
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}
