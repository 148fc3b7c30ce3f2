// Host input framing: binary frames, plain text lines and "MS" lines.
#include "../ZEB_board.h"
#include "../period.h"

// Bytes of an over-long line dropped in one call at most, so that an endless stream without a
// carriage return cannot hold the control loop.
#define USB_DISCARD_CHUNK USB_DATA_SIZE

// When the message being read began: all of it must arrive within USB_MESSAGE_MS of that.
static uint32_t message_start = 0;

// The next byte of the message being read, or -1. Each byte may take the read time-out, but never
// past the message's deadline, so a host that trickles bytes cannot hold the loop for long.
static int next_byte() {
  uint32_t used = millis() - message_start;
  if (used >= USB_MESSAGE_MS) return -1;
  uint32_t left = USB_MESSAGE_MS - used;
  Serial.setTimeout(left < USB_TIMEOUT_MS ? left : USB_TIMEOUT_MS);
  uint8_t c;
  return Serial.readBytes(&c, 1) == 1 ? c : -1;
}

// Up to n bytes; fewer when one does not come in time.
static int read_bytes(uint8_t *buf, int n) {
  int got = 0;
  for (int c; got < n && (c = next_byte()) >= 0;) buf[got++] = (uint8_t)c;
  return got;
}

// Up to n bytes before a carriage return, which is taken and not stored.
static int read_until_cr(uint8_t *buf, int n) {
  int got = 0;
  for (int c; got < n && (c = next_byte()) >= 0 && c != '\r';) buf[got++] = (uint8_t)c;
  return got;
}

// Drops the rest of an over-long line, up to and including its carriage return, or until the host
// pauses for longer than the read time-out: a pause ends a line as a carriage return does, so a
// host that sends only frames is not locked out. Only bytes already waiting are taken.
static void discard_line() {
  if (!Serial.available()) {
    if (millis() - usb_discardms > USB_TIMEOUT_MS) usb_discard = 0;
    return;
  }
  for (int n = 0; n < USB_DISCARD_CHUNK && Serial.available(); n++) {
    usb_discardms = millis();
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
  int len = have + read_until_cr(USB_data + have, USB_DATA_SIZE - have);
  if (len <= USB_LINE_MAX) return len;
  Serial.println("MS Wrong data ." + String((const char *)USB_data, USB_LINE_MAX) + "!");
  usb_discard = 1;
  usb_discardms = millis();
  return -1;
}

int get_bytes_from_USB() {
  if (usb_discard) {
    discard_line();
    return -1;
  }
  if (!Serial.available()) return -1;
  message_start = millis();
  // A lead of which only one byte arrived within the time-out starts a plain line.
  int lead = read_bytes(USB_data, LINK_LEAD_SIZE);
  if (lead == 0) return -1;
  if (lead == LINK_LEAD_SIZE && USB_data[0] == LINK_LEAD[0] && USB_data[1] == LINK_LEAD[1]) {
    if (read_bytes(USB_data, FRAME_BODY_SIZE) == FRAME_BODY_SIZE) return 0;
    Serial.println("MS Wrong data num.");
    return -3;
  }
  bool ms = lead == LINK_LEAD_SIZE && USB_data[0] == 'M' && USB_data[1] == 'S';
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

double get_double(int start) { return get_le_double(USB_data + start); }
