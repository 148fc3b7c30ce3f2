// The --live option of the tools that run a program: its value checked as the live view reads it.
// Included by the tools' command-line sources, which have CLI11 already.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "client/text.h"
#include "live/server.h"

namespace zebcli {

// "[ADDR:]PORT" as the live view's server takes it.
inline CLI::Validator live_address() {
  return CLI::Validator(
      [](std::string &text) {
        std::string host, err;
        int port;
        if (live::parse_address(text, host, port, err)) return std::string();
        return "'" + zeb::quoted(text) + "': " + err;
      },
      "", "");
}

// What --live does, for the help texts.
const char kLiveHelp[] =
    "serve a page at [ADDR:]PORT that follows the run in a browser: T1, T2 and the set-point "
    "against time, dT against T1, the segment and its time left, the heater's power and "
    "permission, and once the run is over its end and peak table, served on until SIGINT or "
    "SIGTERM. ADDR is 127.0.0.1 unless given (another address offers the page to the network); "
    "port 0 picks a free port. The address it really took is printed ('live view at URL')";

}  // namespace zebcli
