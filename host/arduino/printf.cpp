// printf_ on the host: printf conventions, with "%f" beyond +-1e9 shown as "%e" shows it.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "../../src/platform/Arduino.h"

static void emit(std::string &out, const char *spec, ...) {
  va_list ap;
  va_start(ap, spec);
  char buf[512];
  int n = vsnprintf(buf, sizeof buf, spec, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n < sizeof buf) {
    out.append(buf, (size_t)n);
    return;
  }
  std::string big((size_t)n + 1, '\0');
  va_start(ap, spec);
  vsnprintf(&big[0], big.size(), spec, ap);
  va_end(ap);
  out.append(big.c_str(), (size_t)n);
}

int printf_(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out;
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    std::string spec = "%";
    const char *q = p + 1;
    while (*q && strchr("-+ #0123456789.*", *q)) {
      if (*q == '*') {
        spec += std::to_string(va_arg(ap, int));
      } else {
        spec += *q;
      }
      q++;
    }
    std::string len;
    while (*q && strchr("hlLzjt", *q)) len += *q++;
    char conv = *q;
    if (!conv) break;
    p = q;
    switch (conv) {
    case '%':
      out += '%';
      break;
    case 'd':
    case 'i':
      if (len == "l") emit(out, (spec + "ld").c_str(), va_arg(ap, long));
      else if (len == "ll") emit(out, (spec + "lld").c_str(), va_arg(ap, long long));
      else emit(out, (spec + conv).c_str(), va_arg(ap, int));
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (len == "l") emit(out, (spec + "l" + conv).c_str(), va_arg(ap, unsigned long));
      else if (len == "ll") emit(out, (spec + "ll" + conv).c_str(), va_arg(ap, unsigned long long));
      else emit(out, (spec + conv).c_str(), va_arg(ap, unsigned int));
      break;
    case 'c':
      emit(out, (spec + 'c').c_str(), va_arg(ap, int));
      break;
    case 's':
      emit(out, (spec + 's').c_str(), va_arg(ap, const char *));
      break;
    case 'f':
    case 'F': {
      double v = va_arg(ap, double);
      emit(out, (spec + (fabs(v) > 1e9 ? 'e' : conv)).c_str(), v);
      break;
    }
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      emit(out, (spec + conv).c_str(), va_arg(ap, double));
      break;
    default:
      out += spec + conv;
      break;
    }
  }
  va_end(ap);
  for (char c : out) Serial.write((uint8_t)c);
  return (int)out.size();
}
