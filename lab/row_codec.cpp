// The compact form of a run's rows.
#include "lab/row_codec.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cmath>

namespace lab {

namespace {

const char kMagic = 'R';
const char kVersion = 1;

// Column values that are not a whole number at the column's precision.
const uint64_t kNanSymbol = uint64_t(1) << 62;   // an empty cell
const uint64_t kNegZeroSymbol = kNanSymbol + 1;  // "-0.000": rounds to zero from below
const uint64_t kRawSymbol = kNanSymbol + 2;      // kept as the double itself
// Beyond this a value is kept as it is: its digits at the precision would not fit.
const double kQuantisedLimit = 1e12;
// Below this the scaled value's rounding error is under 1e-7 of a unit; values within
// kTieMargin of a half are left to printf.
const double kFastLimit = 4e8, kTieMargin = 1e-6;

// A double column and the decimals the CSV writes it with; an int column has -1.
struct Column {
  double zeb::Row::*real;
  int zeb::Row::*whole;
  int decimals;
};

const Column kColumns[] = {{&zeb::Row::t_s, nullptr, 3},
                           {&zeb::Row::T1, nullptr, 4},
                           {&zeb::Row::T2, nullptr, 4},
                           {&zeb::Row::dT, nullptr, 4},
                           {&zeb::Row::setpoint, nullptr, 4},
                           {&zeb::Row::error, nullptr, 4},
                           {&zeb::Row::aux, nullptr, 4},
                           {&zeb::Row::heater, nullptr, 5},
                           {nullptr, &zeb::Row::code, -1},
                           {nullptr, &zeb::Row::recording, -1},
                           {nullptr, &zeb::Row::save_request, -1},
                           {nullptr, &zeb::Row::running, -1},
                           {nullptr, &zeb::Row::power, -1},
                           {&zeb::Row::hold_left_s, nullptr, 3},
                           {nullptr, &zeb::Row::protection, -1},
                           {&zeb::Row::mtime_s, nullptr, 3},
                           {&zeb::Row::host_t_s, nullptr, 3}};

const double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5};

void put_varint(std::string &out, uint64_t v) {
  while (v >= 0x80) {
    out += (char)(v | 0x80);
    v >>= 7;
  }
  out += (char)v;
}

bool get_varint(const std::string &in, size_t &pos, uint64_t &v) {
  v = 0;
  for (int shift = 0; shift < 64 && pos < in.size(); shift += 7) {
    uint8_t b = (uint8_t)in[pos++];
    v |= uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

uint64_t zigzag(uint64_t delta) { return (delta << 1) ^ (uint64_t)((int64_t)delta >> 63); }
uint64_t unzigzag(uint64_t z) { return (z >> 1) ^ (~(z & 1) + 1); }

// The value as the CSV prints it, read back as a whole number of the column's last decimal. The
// printed text is the truth: rounding is printf's, so the CSV written from it is the same.
uint64_t symbol_of(double v, int decimals) {
  if (std::isnan(v)) return kNanSymbol;
  if (!std::isfinite(v) || std::fabs(v) >= kQuantisedLimit) return kRawSymbol;
  // Fast and exact where the scaled value is far from a tie: its one rounding error (under 1e-7
  // below kFastLimit) cannot move it across the half that printf rounds at.
  double r = v * kPow10[decimals];
  if (std::fabs(r) < kFastLimit) {
    double whole = std::floor(r), frac = r - whole;
    if (std::fabs(frac - 0.5) > kTieMargin) {
      int64_t q = (int64_t)whole + (frac > 0.5);
      if (q == 0 && std::signbit(v)) return kNegZeroSymbol;
      return (uint64_t)q;
    }
  }
  char buf[48];
  snprintf(buf, sizeof buf, "%.*f", decimals, v);
  int64_t q = 0;
  for (const char *p = buf; *p; ++p)
    if (*p >= '0' && *p <= '9') q = q * 10 + (*p - '0');
  if (buf[0] == '-') {
    if (q == 0) return kNegZeroSymbol;
    q = -q;
  }
  return (uint64_t)q;
}

double value_of(uint64_t s, int decimals) {
  if (s == kNanSymbol) return NAN;
  if (s == kNegZeroSymbol) return -0.0;
  // Exact over the exact power of ten: the nearest double to the decimal, as strtod reads it.
  return (double)(int64_t)s / kPow10[decimals];
}

// One column: the zigzagged difference to the row before; a difference of zero is followed by
// how many more rows repeat it.
void encode_column(const std::vector<uint64_t> &symbols, std::string &out) {
  uint64_t prev = 0;
  for (size_t i = 0; i < symbols.size();) {
    uint64_t delta = symbols[i] - prev;
    put_varint(out, zigzag(delta));
    prev = symbols[i++];
    if (delta != 0) continue;
    size_t run = 0;
    while (i < symbols.size() && symbols[i] == prev) ++run, ++i;
    put_varint(out, run);
  }
}

bool decode_column(const std::string &in, size_t &pos, size_t n, std::vector<uint64_t> &symbols) {
  symbols.clear();
  uint64_t prev = 0, z = 0, run = 0;
  while (symbols.size() < n) {
    if (!get_varint(in, pos, z)) return false;
    uint64_t delta = unzigzag(z);
    prev += delta;
    symbols.push_back(prev);
    if (delta != 0) continue;
    if (!get_varint(in, pos, run) || run > n - symbols.size()) return false;
    symbols.insert(symbols.end(), run, prev);
  }
  return true;
}

}  // namespace

// The rows of a block as they stood before a failed read are all the caller keeps.
static bool decode_block(const std::string &bytes, std::vector<zeb::Row> &out);

std::string encode_rows(const std::vector<zeb::Row> &rows) {
  std::string columns, raw;
  std::vector<uint64_t> symbols(rows.size());
  size_t raw_count = 0;
  for (const Column &c : kColumns) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (c.whole) {
        symbols[i] = (uint64_t)(int64_t)(rows[i].*c.whole);
        continue;
      }
      double v = rows[i].*c.real;
      symbols[i] = symbol_of(v, c.decimals);
      if (symbols[i] == kRawSymbol) {
        char b[8];
        memcpy(b, &v, 8);
        raw.append(b, 8);
        ++raw_count;
      }
    }
    encode_column(symbols, columns);
  }
  std::string out;
  out += kMagic;
  out += kVersion;
  put_varint(out, rows.size());
  put_varint(out, raw_count);
  return out + raw + columns;
}

static bool decode_block(const std::string &bytes, std::vector<zeb::Row> &out) {
  size_t pos = 2;
  uint64_t n = 0, raw_count = 0;
  if (bytes.size() < 2 || bytes[0] != kMagic || bytes[1] != kVersion) return false;
  if (!get_varint(bytes, pos, n) || !get_varint(bytes, pos, raw_count) || n > kMaxBlockRows ||
      raw_count > (bytes.size() - pos) / 8)
    return false;
  size_t raw_pos = pos, raw_used = 0;
  pos += raw_count * 8;
  size_t first = out.size();
  out.resize(first + n);
  std::vector<uint64_t> symbols;
  for (const Column &c : kColumns) {
    if (!decode_column(bytes, pos, n, symbols)) return false;
    for (size_t i = 0; i < n; ++i) {
      zeb::Row &r = out[first + i];
      if (c.whole) {
        r.*c.whole = (int)(int64_t)symbols[i];
      } else if (symbols[i] == kRawSymbol) {
        if (raw_used == raw_count) return false;
        memcpy(&(r.*c.real), bytes.data() + raw_pos + 8 * raw_used++, 8);
      } else {
        r.*c.real = value_of(symbols[i], c.decimals);
      }
    }
  }
  return pos == bytes.size() && raw_used == raw_count;
}

bool decode_rows(const std::string &bytes, std::vector<zeb::Row> &out) {
  size_t had = out.size();
  if (decode_block(bytes, out)) return true;
  out.resize(had);
  return false;
}

}  // namespace lab
