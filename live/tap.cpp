// The live view's tap on the link between a session and its board.
#include "live/tap.h"

#include "client/csv.h"

namespace live {

namespace {
const char kEcho[] = "MS Get data from USB ";
}

void Tap::send(const std::string &bytes) {
  if (bytes == zeb::encode_frame(zeb::kCodeStart, 0.0)) start_sent_ = true;
  inner_.send(bytes);
}

std::string Tap::receive(double timeout_s) {
  std::string bytes = inner_.receive(timeout_s);
  zeb::Message m;
  if (bytes.empty()) {
    while (dec_.flush(m)) take(m);
  } else {
    dec_.feed(bytes);
    while (dec_.next(m)) take(m);
  }
  return bytes;
}

void Tap::take(const zeb::Message &m) {
  static const std::string start_echo = kEcho + std::to_string(zeb::kCodeStart) + " ";
  if (m.kind == zeb::Message::Line && start_sent_ && !started_ &&
      m.text.compare(0, start_echo.size(), start_echo) == 0) {
    started_ = true;
    t0_ = inner_.now();
  } else if (m.kind == zeb::Message::RecordMsg && started_) {
    double host = inner_.now() - t0_;
    feed_.add(m.record, zeb::make_row(m.record, clock_.time_of(m.record, host), host));
  }
}

}  // namespace live
