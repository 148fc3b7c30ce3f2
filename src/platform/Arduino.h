// The Arduino core services the firmware uses: text strings, printing, the host serial link and
// the clock. On the board these come from the RP2350 Arduino core; off the board a host backend
// implements the same declarations.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A heap-backed text string. Operations follow the Arduino core's String.
class String {
public:
  String();
  String(const char *s);
  String(const char *s, size_t n);
  String(char c);
  String(const String &o);
  String(String &&o) noexcept;
  ~String();
  String &operator=(const String &o);
  String &operator=(String &&o) noexcept;

  unsigned int length() const { return len_; }
  const char *c_str() const { return buf_ ? buf_ : ""; }
  char operator[](unsigned int i) const { return i < len_ ? buf_[i] : 0; }
  char charAt(unsigned int i) const { return (*this)[i]; }

  // Exact, case-sensitive comparison.
  bool equals(const String &o) const;
  bool equals(const char *s) const;
  bool operator==(const String &o) const { return equals(o); }
  bool operator==(const char *s) const { return equals(s); }
  bool operator!=(const String &o) const { return !equals(o); }

  // First position of ch, or -1.
  int indexOf(char ch) const;
  // From `from` up to before `to`; arguments swapped when from > to; empty when from is at or past
  // the end; `to` is cut to the length.
  String substring(unsigned int from, unsigned int to) const;
  String substring(unsigned int from) const;
  // Decimal conversion as the C library's atof: leading blanks, sign, digits, point, exponent,
  // nan, inf; stops at the first character that does not fit; 0.0 without a number.
  double toDouble() const;

  String &concat(const char *s, size_t n);
  String &operator+=(const String &o) { return concat(o.c_str(), o.len_); }
  String &operator+=(const char *s);
  String &operator+=(char c) { return concat(&c, 1); }

private:
  char *buf_ = nullptr;
  unsigned int len_ = 0;
  unsigned int cap_ = 0;
  bool reserve(unsigned int n);
};

String operator+(const String &a, const String &b);
String operator+(const String &a, const char *b);
String operator+(const String &a, char c);
String operator+(const char *a, const String &b);

// Number formatting and text output shared by the serial link and flash files.
class Print {
public:
  virtual ~Print() = default;
  virtual size_t write(uint8_t b) = 0;
  virtual size_t write(const uint8_t *buf, size_t n);
  size_t write(const char *s);

  size_t print(const char *s);
  size_t print(const String &s);
  size_t print(char c);
  size_t print(int n, int base = 10);
  size_t print(unsigned int n, int base = 10);
  size_t print(long n, int base = 10);
  size_t print(unsigned long n, int base = 10);
  // "nan", "inf", "ovf" beyond +-4294967040.0, otherwise sign, integer part and `digits` digits,
  // rounded half up on the magnitude.
  size_t print(double x, int digits = 2);

  size_t println();
  size_t println(const char *s);
  size_t println(const String &s);
  size_t println(char c);
  size_t println(int n, int base = 10);
  size_t println(unsigned int n, int base = 10);
  size_t println(long n, int base = 10);
  size_t println(unsigned long n, int base = 10);
  size_t println(double x, int digits = 2);

private:
  size_t printNumber(unsigned long n, int base);
};

// A byte source with a per-byte read time-out.
class Stream : public Print {
public:
  virtual int available() = 0;
  virtual int read() = 0;
  void setTimeout(unsigned long ms) { timeout_ = ms; }
  unsigned long getTimeout() const { return timeout_; }

  // Stores up to n bytes, stops at the first byte that does not arrive within the time-out.
  size_t readBytes(uint8_t *buf, size_t n);
  size_t readBytes(char *buf, size_t n) { return readBytes(reinterpret_cast<uint8_t *>(buf), n); }
  // Stores up to n bytes before the terminator; the terminator is consumed and not stored.
  size_t readBytesUntil(char t, char *buf, size_t n);
  // The characters before t; t is consumed; a time-out ends the text early.
  String readStringUntil(char t);

protected:
  // One byte, waiting at most the time-out for it; -1 when none came.
  virtual int timedRead() = 0;
  unsigned long timeout_ = 1000;
};

// The longest time one write to the host may wait for room, in all.
#define SERIAL_WRITE_WAIT_MS 20

// The USB CDC serial port to the host.
class SerialUSB : public Stream {
public:
  void begin(unsigned long baud);
  int available() override;
  int read() override;
  // Queue bytes for the host and return how many were queued; with no host attached they are
  // dropped at once. While the transmit buffer is full a call waits for room, at most
  // SERIAL_WRITE_WAIT_MS in all, and drops what found no room by then. After such a drop the port
  // is stalled: later calls drop at once, without waiting, until the host has emptied the
  // transmit buffer. So a host that stops reading costs the caller one short wait, not one per
  // byte, and a host that reads keeps everything.
  size_t write(uint8_t b) override;
  size_t write(const uint8_t *buf, size_t n) override;
  using Print::write;
  // Bytes that write() can queue at once without waiting: the free room of the transmit buffer;
  // 0 while the port is stalled or no host has it open.
  int availableForWrite();
  // True while the host has the port open.
  explicit operator bool();

protected:
  int timedRead() override;
};

extern SerialUSB Serial;

// printf conventions; "%f" beyond +-1e9 is shown as "%e" shows it. Each character goes to Serial.
int printf_(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Milliseconds since start: the 64-bit microsecond timer divided by 1000, cut to 32 bits.
uint32_t millis();
// Microseconds since start: the low 32 bits of the 64-bit timer.
uint32_t micros();
void delay(unsigned long ms);

// Board services of the RP2350 core.
class RP2040Class {
public:
  // Watchdog reboot along the normal boot path after 10 ms.
  void reboot();
};
extern RP2040Class rp2040;

// Off the board, the simulated board's clock is read inline (see pico_sdk.h).
#if defined(__linux__)
#include "../../host/arduino/clock_inline.h"
#endif
