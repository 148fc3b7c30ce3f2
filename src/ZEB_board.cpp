// The firmware's global state, start-up and main loop.
#include "ZEB_board.h"

#include "ad_da.h"
#include "period.h"
#include "platform/Arduino.h"
#include "read_save.h"
#include "utils.h"

// Start-up and main loop.
uint64_t ledt = 0;
uint64_t clockms = 0;
uint32_t clocklast = 0;
int poweron = 0;
spin_lock_t *spinlock_count = nullptr;

// Control tick.
uint64_t t_onestep = 0;
uint64_t t_current = 0;
int dostepp = 0;

// Host link and parser.
uint8_t USB_data[USB_DATA_SIZE];
int usb_discard = 0;
uint32_t usb_discardms = 0;
program_t lastp = {ENDLESS_HOLD, CMD_HOLD};

// Dispatcher.
program_t program_s[PROGRAM_SIZE];
int programfill = 0;
int programfillpointer = 0;
int filldrop = 0;

// Segment program engine.
int programpointer = 0;
program_t curprogram = {ENDLESS_HOLD, CMD_HOLD};
int next = 0;
int running_v = 0;
double temp = 0.0;
double rate = 0.0;
double signedrate = 0.0;
double tempto = 0.0;
int holdon = 1;
double holduntiltime = 0.0;
double holdtime = 0.0;
uint64_t holdstarthtime = 0;
uint64_t curhtime = 0;
double dtime = 0.0;
int measureon = 0;
uint64_t measurestarthtime = 0;
double measuretime = 0.0;
int saverequest = 0;
int power_enabled = 0;

// Heater power control.
double hpower = 0.0;
double pa = 0.6;
double pb = 0.0;
double pc = 0.0;
int inttime = 20;
double tempmax = 600.0;
double lagarray[20];
int lagpointer = 0;
int timep = 0;
int overtemp = 0;

// Heater protection.
int heatlatch = 0;
int heatwatch = 0;
uint64_t heatwatchstart = 0;
double heatwatchlow = 0.0;
int adsready = 0;

// Acquisition and calibration.
double q[8] = {1.12, 0.0, 0.0, 4.12, 5.12, 6.12, 0.0, 0.0};
double rfiltert = 0.001;
double rfilter = 0.001;
int device = 1;
double t1_slope = 1.0;
double t2_slope = 1.0;
double dt_slope = 1.0;
double t1_zero = 0.0;
double t2_zero = 0.0;
double dt_zero = 0.0;
double q0 = 1.0;
double tempslope = 1.0;
double tempzero = 0.0;
double tempparab = 0.0;
bool testb = false;
double tempm_1 = 0.0;
double tempm_2 = 0.0;
data_t data;

// Reports.
char aa[128];

// Analogue front end.
uint8_t addabuf[4];
unsigned int activ_chanel = 0;
unsigned int activ_gain = 0;
double ad_gain[8] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
double ad_zero[8];
int amp[8];
double filter[8] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
double ad[8];
double da_gain[4] = {1.0, 1.0, 1.0, 1.0};
double da_zero[4];

// Calibration store.
File f;

void init_data() {
  q[0] = 1.12;
  q[1] = 2.12;
  q[2] = 3.12;
  q[3] = 4.12;
  q[4] = 5.12;
  q[5] = 6.12;
}

void initdevice() {
  initboard();
  init_data();
  output_pin(PIN_HEATER_SUPPLY, 0);
  output_pin(PIN_HOT_N, 0);
  output_pin(PIN_SPARE, 0);
  output_pin(PIN_POWER_N, 1);
  temp = 15.0;
  program_s[0].param = CMD_HOLD;
  program_s[0].paramdata = ENDLESS_HOLD;
  q[1] = 0.0;
  q[2] = 0.0;
  signedrate = 0.0;
}

void setup() {
  Serial.begin(115200);
  Serial.setTimeout(USB_TIMEOUT_MS);
  delay(200);
  initdevice();
  start_littlefs();
  read_name();
  read_params();
  t_onestep = micros();
  delay(10);
  spinlock_count = spin_lock_init(spin_lock_claim_unused(true));
  spi_start();
  r_da(0, 0.0);
  setchannel(3);
  setgain(0);
  for (int i = 0; i < 4; i++) filter[i] = 1.0;
}

void loop() {
  time_onestep();
  onestep();
  main_step();
  get_ads();
  sleep_us(10);
}

// The millisecond clock widened to 64 bits by counting its wraps: the loop reads it far more often
// than once per 49.7 days, so every wrap is seen.
uint64_t millis64() {
  uint32_t now = millis();
  clockms += (uint32_t)(now - clocklast);
  clocklast = now;
  return clockms;
}

// The heater permission is withdrawn while the host has sent no keep-alive for more than 50 s.
// Counted in 64 bits, a silence of any length keeps it withdrawn.
static void host_silence_rule() {
  if (millis64() - ledt > 50000) poweron = 0;
}

void main_step() {
  host_silence_rule();
  if (get_bytes_from_USB() != 0) return;
  lastp.param = dtoi(get_double(FRAME_CODE_AT));
  lastp.paramdata = get_double(FRAME_ARG_AT);
  // The answers to these are their own acknowledgement.
  if (lastp.param != CMD_ID && lastp.param != CMD_RESET && lastp.param != CMD_POLL) {
    Serial.print("MS Get data from USB ");
    Serial.print(lastp.param, 10);
    Serial.print(" ");
    Serial.println(lastp.paramdata, 2);
  }
  interpretlast();
}
