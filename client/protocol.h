// The host side of the board's serial protocol: frames and lines going out, and a decoder that
// splits the board's output stream into text lines and binary data records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>

#include "client/record.h"
#include "src/protocol_defines.h"

namespace zeb {

// Size of a binary command frame: "ST", code, argument, two pad bytes.
const size_t kFrameSize = FRAME_SIZE;

// The codes the host's session sends by itself.
const int kCodePoll = CMD_POLL;            // answer one data record; also the keep-alive
const int kCodeKeepAlive = CMD_KEEPALIVE;  // keep-alive alone (echoed)
const int kCodeStop = CMD_STOP;
const int kCodeStart = CMD_START;
const int kCodeFill = CMD_FILL;
const int kCodeFinish = CMD_FINISH;

// The board's one line when a calibration save could not be written.
const char kSaveFailedLine[] = "MS Save failed";
// The board's refusals, spelt as it sends them: an unknown command word (this one without a line
// end) and a line or frame it could not read.
const char kIllegalLine[] = "MS Illegal intruction";
const char kWrongDataLine[] = "MS Wrong data";
// True when a line of the board's output is one of its refusals.
bool is_refusal(const std::string &line);
// True when a line is the board's identity, its answer to ID ("MS ZEB1").
bool is_identity(const std::string &line);

// The 20 bytes of a binary frame.
std::string encode_frame(double code, double arg);
// A plain text command: the name, a blank and the value, ended by CR. The value is written with
// as few digits as read back to the same double.
std::string encode_line(const std::string &name, double value);
// An "MS" line: "MS", a blank, the command text, CR. The board echoes it.
std::string encode_ms_line(const std::string &text);

// Shortest decimal text that reads back as exactly v.
std::string format_double(double v);

// The 178 bytes of a record, as the board sends them.
std::string encode_record(const Record &r);
// Decodes 178 bytes starting with "ST". False when the marker or the fixed 12.0 is missing.
bool decode_record(const uint8_t *bytes, size_t n, Record &out);

// One piece of the board's output.
struct Message {
  enum Kind { Line, RecordMsg, Garbage } kind = Line;
  std::string text;  // the line without its CR LF or LF; the garbage bytes
  Record record{};
};

// Incremental decoder of the board's output. Lines end in CR LF ("MS " lines) or in LF alone
// (printf-style reports); "MS Illegal intruction " stands alone without a line end. A record is
// recognised by its lead "ST" and the fixed 12.0 at its offset 162, so a line that happens to hold
// "ST" is not taken for one; such a line waits for 178 bytes or for the quiet of flush.
class StreamDecoder {
 public:
  void feed(const std::string &bytes);
  void feed(const uint8_t *bytes, size_t n);
  // The next complete message; false when more bytes are needed.
  bool next(Message &out);
  // Like next, once the stream has gone quiet: a record cut short and a line without its end are
  // handed out as they are. False when nothing is left.
  bool flush(Message &out);
  size_t pending() const { return buf_.size(); }

 private:
  std::string buf_;
  bool take(Message &out, bool final);
  void emit_text(size_t n, size_t consume, Message &out);
};

}  // namespace zeb
