// Counts of the text strings' heap use on the host, for checks that memory does not grow.
#pragma once

namespace sim {

// Text strings that hold a heap buffer right now.
long live_string_buffers();

}  // namespace sim
