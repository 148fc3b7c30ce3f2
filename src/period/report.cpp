// Data reports: the binary data record and the text data dump.
#include "../ZEB_board.h"
#include "../period.h"
#include "../platform/Arduino.h"
#include "../utils.h"

void send_data(int d) { Serial.write((uint8_t)(d & 0xff)); }

void send_double(double d) {
  uint8_t b[8];
  put_le_double(b, d);
  for (int i = 0; i < 8; i++) send_data(b[i]);
}

static uint8_t *put_double(uint8_t *at, double d) {
  put_le_double(at, d);
  return at + 8;
}

// Waits a little for room for n bytes; false when the host does not make room in time.
static bool link_room(int n) {
  uint32_t start = millis();
  while (Serial.availableForWrite() < n) {
    if (!Serial || millis() - start >= USB_BLOCK_WAIT_MS) return false;
    delay(1);
  }
  return true;
}

// The record goes out as one block or not at all: a host that does not read costs one short wait
// and never receives a torn record.
void send_data_USB() {
  uint8_t rec[RECORD_SIZE];
  rec[0] = LINK_LEAD[0];
  rec[1] = LINK_LEAD[1];
  uint8_t *p = rec + LINK_LEAD_SIZE;
  for (int i = 0; i < 8; i++) p = put_double(p, data.ad[i]);
  const double tail[] = {data.mtime,
                         data.cont,
                         data.rate,
                         data.paramdata,
                         (double)data.param,
                         tempzero,
                         tempslope,
                         tempparab,
                         pa,
                         pb,
                         pc,
                         (double)inttime,
                         RECORD_FIXED,
                         q0};
  static_assert(sizeof tail / sizeof tail[0] == REC_SLOTS - REC_MTIME, "the record's slots");
  for (double d : tail) p = put_double(p, d);
  if (link_room(RECORD_SIZE)) Serial.write(rec, RECORD_SIZE);
}

static void dump_line(double v, uint8_t digits) {
  ftoa(aa, v, digits);
  Serial.print("MS ");
  Serial.println(aa);
}

void send_data_P() {
  Serial.println("MS Data");
  for (int i = 0; i < 8; i++) dump_line(data.ad[i], 4);
  dump_line(data.mtime, 3);
  dump_line(data.cont, 3);
  dump_line(data.rate, 3);
  dump_line(data.paramdata, 3);
  dump_line((double)data.param, 3);
}
