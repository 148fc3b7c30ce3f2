// Who may change something on the workstation: every state change is a POST that carries the
// token (scripts, and browsers elsewhere on the network) or the session cookie the server gave a
// page it served over loopback, and, from a browser, an Origin of the server itself; a
// cross-site page can do neither.
#pragma once

#include <string>

namespace station {

// The token of a data folder: read from path, or made (32 random bytes as hex) and written there
// readable by its owner alone. An existing file readable by others is refused: someone else may
// know it. False with err.
bool load_or_make_token(const std::string &path, std::string &token, std::string &err);

// 32 random bytes as 64 hex digits.
std::string random_hex();

struct Guard {
  std::string token;   // scripts' and remote browsers' key
  std::string cookie;  // the session cookie's value, new at each start
  bool loopback = true;

  // The Set-Cookie header for a page served to a loopback client; empty elsewhere.
  std::string set_cookie(bool client_on_loopback) const;
  // Whether a POST with these headers may change something; why not in reason.
  bool allows(const std::string &host, const std::string &origin, const std::string &cookie_header,
              const std::string &token_header, std::string &reason) const;
};

// The name of the session cookie.
const char kCookieName[] = "zeb_lab";

}  // namespace station
