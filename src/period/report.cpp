// Data reports: the binary data record and the text data dump.
#include <string.h>

#include "../ZEB_board.h"
#include "../period.h"
#include "../platform/Arduino.h"
#include "../utils.h"

void send_data(int d) { Serial.write((uint8_t)(d & 0xff)); }

// The bytes go out in memory order, which is little-endian on the board and on the host.
void send_double(double d) {
  uint8_t b[8];
  memcpy(b, &d, 8);
  for (int i = 0; i < 8; i++) send_data(b[i]);
}

void send_data_USB() {
  send_data(0x53);
  send_data(0x54);
  for (int i = 0; i < 8; i++) send_double(data.ad[i]);
  send_double(data.mtime);
  send_double(data.cont);
  send_double(data.rate);
  send_double(data.paramdata);
  send_double((double)data.param);
  send_double(tempzero);
  send_double(tempslope);
  send_double(tempparab);
  send_double(pa);
  send_double(pb);
  send_double(pc);
  send_double((double)inttime);
  send_double(12.0);
  send_double(q0);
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
