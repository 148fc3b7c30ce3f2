// Frame and line encoding for the board's serial protocol, and the decoder of its output stream.
#include "client/protocol.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zeb {

namespace {

const char kIllegal[] = "MS Illegal intruction ";
// The record's constant tells a record from text that starts with "ST".
const size_t kFixedAt = record_at(REC_FIXED);
// Text with no line end is given up as garbage past this length.
const size_t kMaxLine = 4096;

void put_double(std::string &s, double v) {
  uint8_t b[8];
  put_le_double(b, v);
  s.append(reinterpret_cast<const char *>(b), sizeof b);
}

double get_double(const uint8_t *p) { return get_le_double(p); }

bool texty(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r'; }

}  // namespace

std::string encode_frame(double code, double arg) {
  std::string s = LINK_LEAD;
  put_double(s, code);
  put_double(s, arg);
  s.resize(FRAME_SIZE, '\0');
  return s;
}

std::string format_double(double v) {
  char buf[40];
  if (v == floor(v) && fabs(v) < 1e15) {
    snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string encode_line(const std::string &name, double value) {
  return name + " " + format_double(value) + "\r";
}

std::string encode_ms_line(const std::string &text) { return "MS " + text + "\r"; }

bool is_refusal(const std::string &line) {
  return line.compare(0, sizeof kIllegalLine - 1, kIllegalLine) == 0 ||
         line.compare(0, sizeof kWrongDataLine - 1, kWrongDataLine) == 0;
}

bool is_identity(const std::string &line) { return line.compare(0, 6, "MS ZEB") == 0; }

std::string encode_record(const Record &r) {
  std::string s = LINK_LEAD;
  for (double d : r.ad) put_double(s, d);
  const double rest[] = {
      r.mtime_us, r.cont,      r.rate,      r.paramdata, static_cast<double>(r.param),
      r.tempzero, r.tempslope, r.tempparab, r.pa,        r.pb,
      r.pc,       r.inttime,   r.fixed12,   r.q0};
  static_assert(sizeof rest / sizeof rest[0] == REC_SLOTS - REC_MTIME, "the record's slots");
  for (double d : rest) put_double(s, d);
  return s;
}

bool decode_record(const uint8_t *b, size_t n, Record &out) {
  if (n < kRecordSize || b[0] != LINK_LEAD[0] || b[1] != LINK_LEAD[1] ||
      get_double(b + kFixedAt) != RECORD_FIXED)
    return false;
  const uint8_t *p = b + LINK_LEAD_SIZE;
  auto next = [&p]() {
    double d = get_double(p);
    p += 8;
    return d;
  };
  for (double &d : out.ad) d = next();
  out.mtime_us = next();
  out.cont = next();
  out.rate = next();
  out.paramdata = next();
  // The board sends an int as an exact double; a value out of int range is no record of ours.
  double param = next();
  if (!(param > -2147483648.0 && param < 2147483648.0)) return false;
  out.param = static_cast<int>(param);
  out.tempzero = next();
  out.tempslope = next();
  out.tempparab = next();
  out.pa = next();
  out.pb = next();
  out.pc = next();
  out.inttime = next();
  out.fixed12 = next();
  out.q0 = next();
  return true;
}

void StreamDecoder::feed(const std::string &bytes) { buf_ += bytes; }

void StreamDecoder::feed(const uint8_t *bytes, size_t n) {
  buf_.append(reinterpret_cast<const char *>(bytes), n);
}

void StreamDecoder::emit_text(size_t n, size_t consume, Message &out) {
  std::string t = buf_.substr(0, n);
  buf_.erase(0, consume);
  if (!t.empty() && t.back() == '\r') t.pop_back();
  out.kind = Message::Line;
  for (unsigned char c : t)
    if (!texty(c) || c == '\r') out.kind = Message::Garbage;
  out.text = t;
}

bool StreamDecoder::next(Message &out) { return take(out, false); }

bool StreamDecoder::take(Message &out, bool final) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(buf_.data());
  const size_t n = buf_.size();
  if (n == 0) return false;
  // A record candidate at p: 1 it is one, 0 it is not, -1 too early to tell. A record's doubles
  // may hold any byte, line feeds included, so only all its 178 bytes decide; once the stream has
  // gone quiet (final) a short candidate is none.
  auto candidate = [&](size_t p) {
    if (n - p < kRecordSize) return final ? 0 : -1;
    Record r;
    return decode_record(b + p, n - p, r) ? 1 : 0;
  };
  if (b[0] == LINK_LEAD[0] && (n == 1 || b[1] == LINK_LEAD[1])) {
    int c = n > 1 ? candidate(0) : final ? 0 : -1;
    if (c < 0) return false;
    if (c > 0) {
      decode_record(b, n, out.record);
      out.kind = Message::RecordMsg;
      out.text.clear();
      buf_.erase(0, kRecordSize);
      return true;
    }
  }
  const size_t ill = sizeof kIllegal - 1;
  if (n >= ill && buf_.compare(0, ill, kIllegal) == 0) {
    emit_text(ill, ill, out);
    return true;
  }
  size_t lf = buf_.find('\n');
  size_t end = lf == std::string::npos ? n : lf;
  for (size_t p = 1; p < end && p + 1 < n; ++p) {
    if (b[p] != LINK_LEAD[0] || b[p + 1] != LINK_LEAD[1]) continue;
    int c = candidate(p);
    if (c < 0) return false;
    if (c > 0) {
      emit_text(p, p, out);  // whatever stood before the record, with no line end
      out.kind = Message::Garbage;
      return true;
    }
  }
  if (lf == std::string::npos) {
    if (n < kMaxLine && !final) return false;
    emit_text(n, n, out);
    if (!final) out.kind = Message::Garbage;
    return true;
  }
  emit_text(lf, lf + 1, out);
  return true;
}

bool StreamDecoder::flush(Message &out) { return take(out, true); }

}  // namespace zeb
