// The Value Change Dump writer (placeholder until it lands).
#include "vcd.h"

namespace sim {

VcdWriter::~VcdWriter() { close(); }
bool VcdWriter::open(const std::string &, Board &, FrontEnd *) { return false; }
void VcdWriter::close() {
  if (out_) fclose(out_);
  out_ = nullptr;
}

}  // namespace sim
