// The host link as both of its ends see it: command codes and names, the binary frame, the binary
// data record and the byte order of a double. The firmware, the host client and the simulated host
// all take them from here.
#pragma once

#include <stdint.h>
#include <string.h>

// Command codes. A code means the same command in a binary frame (where it travels as a double,
// cut toward zero) and by name; the codes marked "no name" arrive only in binary frames.
enum cmd_code : int {
  CMD_FINISH = 0,
  CMD_FILL = 1,
  CMD_HOLD = 2,
  CMD_RATE = 3,
  CMD_TO = 4,
  CMD_SAVE = 5,
  CMD_MEASUREON = 6,
  CMD_MEASUREOFF = 7,
  CMD_ID = 8,
  CMD_TEMPZERO = 10,
  CMD_TEMPSLOPE = 11,
  CMD_TEMPPARAB = 12,
  CMD_START = 13,
  CMD_STOP = 14,
  CMD_BACK = 15,
  CMD_RESET = 16,
  CMD_NEXT = 17,
  CMD_ZERO = 18,
  CMD_INTTIME = 19,
  CMD_PA = 20,
  CMD_PB = 21,
  CMD_PC = 22,
  CMD_SENDDATA = 23,
  CMD_POLL = 24,  // no name: one binary data record; also a keep-alive
  CMD_SENDDATAON = 25,
  CMD_SENDDATAOFF = 26,
  CMD_FILTER = 27,
  CMD_FILTER_T = 28,  // no name: the smoothing weight of T1 and T2 (FILTER is dT's)
  CMD_TIMEINT = 29,
  CMD_COOL = 30,  // no name, a program entry only: wait until T1 falls below the set-point
  CMD_KILL = 31,
  CMD_POWER = 32,
  CMD_Q0 = 36,
  CMD_SAVE_DONE = 37,  // no name: the host has taken the save request
  CMD_TP0 = 38,
  CMD_USB_READY = 80,
  CMD_ONESTEP = 81,
  CMD_SAVEPARAM = 82,
  // The converter calibration family: gain and zero of DAC n at 83 + 2n and 84 + 2n, the output
  // of DAC n at 91 + n, gain and zero of ADC amplifier code n at 95 + 2n and 96 + 2n.
  CMD_DAGAIN_0 = 83,
  CMD_DAZERO_0 = 84,
  CMD_DAGAIN_1 = 85,
  CMD_DAZERO_1 = 86,
  CMD_DAGAIN_2 = 87,
  CMD_DAZERO_2 = 88,
  CMD_DAGAIN_3 = 89,
  CMD_DAZERO_3 = 90,
  CMD_DA_0 = 91,
  CMD_DA_1 = 92,
  CMD_DA_2 = 93,
  CMD_DA_3 = 94,
  CMD_ADGAIN_0 = 95,
  CMD_ADZERO_0 = 96,
  CMD_ADGAIN_1 = 97,
  CMD_ADZERO_1 = 98,
  CMD_ADGAIN_2 = 99,
  CMD_ADZERO_2 = 100,
  CMD_ADGAIN_3 = 101,
  CMD_ADZERO_3 = 102,
  CMD_KEEPALIVE = 120,  // no name: a keep-alive alone
  CMD_T1ZERO = 140,
  CMD_T1SLOPE = 141,
  CMD_T2ZERO = 142,
  CMD_T2SLOPE = 143,
  CMD_DTZERO = 144,
  CMD_DTSLOPE = 145,
  CMD_GETPARAMS = 146,
  CMD_TEST = 199,
  CMD_HELP = 200,
  CMD_HRESET = 202,
  CMD_DEVICE = 254,
};

// One entry of the command table.
struct intruction_t {
  int param;
  const char *Sname;
  const char *Shelp;
};

// The command table: names, codes and help texts, in the order HELP lists them. The texts are the
// ones hosts have always been shown, misspellings included. ID is listed twice, and the two empty
// entries at the end are listed too (an empty command word finds the first and reads as FINISH).
#define INT_NAMES_COUNT 68
inline constexpr intruction_t int_names[INT_NAMES_COUNT] = {
    {CMD_FINISH, "FINISH", ": Finis filling instruction"},
    {CMD_FILL, "FILL", ": Start filling instructions"},
    {CMD_HOLD, "HOLD", ": Hold program"},
    {CMD_RATE, "RATE", "num: Set segment rate"},
    {CMD_TO, "TO", "num: Set segment level"},
    {CMD_SAVE, "SAVE", ": Save data"},
    {CMD_MEASUREON, "MEASUREON", "1: Start recording data"},
    {CMD_MEASUREOFF, "MEASUREOFF", "1: Stop recording data"},
    {CMD_ID, "ID", "1: Print ID"},
    {CMD_TEMPZERO, "TEMPZERO", "num: Set temp zero"},
    {CMD_TEMPSLOPE, "TEMPSLOPE", "num : Set temp slope"},
    {CMD_TEMPPARAB, "TEMPPARAB", "num : Set temp parab"},
    {CMD_T1ZERO, "T1ZERO", "num : Set t1 zero"},
    {CMD_T2ZERO, "T2ZERO", "num : Set t2 zero"},
    {CMD_T1SLOPE, "T1SLOPE", "num : Set t1 slope"},
    {CMD_T2SLOPE, "T2SLOPE", "num : Set t2 slope"},
    {CMD_DTZERO, "DTZERO", "num : Set dt zero"},
    {CMD_DTSLOPE, "DTSLOPE", "num : Set dt slope"},
    {CMD_GETPARAMS, "GETPARAMS", " : Get parameters"},
    {CMD_TP0, "TP0", " : Set temp 0"},
    {CMD_TEST, "TEST", " : Test on/off"},
    {CMD_START, "START", ": Start"},
    {CMD_USB_READY, "USB_READY", ": 1/0 Start/stop communication"},
    {CMD_STOP, "STOP", ": Stop"},
    {CMD_BACK, "BACK", ": Take back head"},
    {CMD_RESET, "RESET", ": Get ID"},
    {CMD_ID, "ID", ": Get ID"},
    {CMD_HRESET, "HRESET", ": Hard Reset"},
    {CMD_DEVICE, "DEVICE", "num: Set divice"},
    {CMD_NEXT, "NEXT", ": Go to the next segment"},
    {CMD_ZERO, "ZERO", "Set zero"},
    {CMD_INTTIME, "INTTIME", "num: Integration time"},
    {CMD_PA, "PA", "num: Set pa"},
    {CMD_PB, "PB", "num: Set pb"},
    {CMD_PC, "PC", "num: Set pc"},
    {CMD_Q0, "Q0", "num: Set q0"},
    {CMD_SENDDATA, "SENDDATA", "Send data"},
    {CMD_SENDDATAON, "SENDDATAON", "1: Start to send data"},
    {CMD_SENDDATAOFF, "SENDDATAOFF", "1: Stop sending data"},
    {CMD_FILTER, "FILTER", "num: Set filter"},
    {CMD_TIMEINT, "TIMEINT", "num: Set sendperiod "},
    {CMD_KILL, "KILL", "Kill"},
    {CMD_POWER, "POWER", "num: Set power"},
    {CMD_ONESTEP, "ONESTEP", ": Perform one step"},
    {CMD_SAVEPARAM, "SAVEPARAM", ": Save parameter"},
    {CMD_DAGAIN_0, "DAGAIN_0", "num: Set DA gain 0"},
    {CMD_DAZERO_0, "DAZERO_0", "num: Set DA zero 0"},
    {CMD_DAGAIN_1, "DAGAIN_1", "num: Set DA gain 1"},
    {CMD_DAZERO_1, "DAZERO_1", "num: Set DA zero 1"},
    {CMD_DAGAIN_2, "DAGAIN_2", "num: Set DA gain 2"},
    {CMD_DAZERO_2, "DAZERO_2", "num: Set DA zero 2"},
    {CMD_DAGAIN_3, "DAGAIN_3", "num: Set DA gain 3"},
    {CMD_DAZERO_3, "DAZERO_3", "num: Set DA zero 3"},
    {CMD_DA_0, "DA_0", "num: DA 0"},
    {CMD_DA_1, "DA_1", "num: DA 1"},
    {CMD_DA_2, "DA_2", "num: DA 2"},
    {CMD_DA_3, "DA_3", "num: DA 3"},
    {CMD_ADGAIN_0, "ADGAIN_0", "num: Set AD gain 0"},
    {CMD_ADZERO_0, "ADZERO_0", "num: Set AD zero 0"},
    {CMD_ADGAIN_1, "ADGAIN_1", "num: Set AD gain 1"},
    {CMD_ADZERO_1, "ADZERO_1", "num: Set AD zero 1"},
    {CMD_ADGAIN_2, "ADGAIN_2", "num: Set AD gain 2"},
    {CMD_ADZERO_2, "ADZERO_2", "num: Set AD zero 2"},
    {CMD_ADGAIN_3, "ADGAIN_3", "num: Set AD gain 3"},
    {CMD_ADZERO_3, "ADZERO_3", "num: Set AD zero 3"},
    {CMD_HELP, "HELP", ": Print help"},
    {CMD_FINISH, "", ""},
    {CMD_FINISH, "", ""},
};

// Binary messages in both directions begin with the two bytes "ST".
constexpr char LINK_LEAD[] = "ST";
constexpr int LINK_LEAD_SIZE = 2;

// A binary command frame: the lead, then the body: the code and the argument as doubles and two
// pad bytes that carry nothing. The offsets count from the start of the body.
constexpr int FRAME_BODY_SIZE = 18;
constexpr int FRAME_SIZE = LINK_LEAD_SIZE + FRAME_BODY_SIZE;
constexpr int FRAME_CODE_AT = 0;
constexpr int FRAME_ARG_AT = 8;

// The binary data record: the lead and these 22 doubles, in this order. The record's param (an
// int) travels as an exact double.
enum record_slot : int {
  REC_AD = 0,  // ad[0] to ad[7]
  REC_MTIME = 8,
  REC_CONT,
  REC_RATE,
  REC_PARAMDATA,
  REC_PARAM,
  REC_TEMPZERO,
  REC_TEMPSLOPE,
  REC_TEMPPARAB,
  REC_PA,
  REC_PB,
  REC_PC,
  REC_INTTIME,
  REC_FIXED,  // always RECORD_FIXED: a host tells a record from text that starts with "ST" by it
  REC_Q0,
  REC_SLOTS
};
constexpr int RECORD_SIZE = LINK_LEAD_SIZE + 8 * REC_SLOTS;
constexpr double RECORD_FIXED = 12.0;
// Byte offset of a slot in the record.
constexpr int record_at(int slot) { return LINK_LEAD_SIZE + 8 * slot; }

// The record's param: the code of the segment being run in bits 0 to 7, above them these flags.
constexpr int REC_BIT_RECORDING = 8;
constexpr int REC_BIT_SAVE = 10;
constexpr int REC_BIT_RUNNING = 11;
constexpr int REC_BIT_POWER = 13;
constexpr int REC_BIT_PROTECTION = 14;

// Doubles on the link, both ways: 8 bytes of IEEE-754 binary64, least significant byte first,
// whatever the byte order of the machine at either end.
inline double get_le_double(const uint8_t *p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; i--) bits = (bits << 8) | p[i];
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

inline void put_le_double(uint8_t *p, double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(bits >> (8 * i));
}
