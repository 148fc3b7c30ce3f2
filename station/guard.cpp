// The workstation's token and its checks of state-changing requests.
#include "station/guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "client/text.h"

namespace station {

namespace {

// Compares in time independent of where the first difference lies.
bool same_secret(const std::string &a, const std::string &b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const std::string &header, const std::string &name) {
  size_t p = 0;
  while (p < header.size()) {
    size_t end = header.find(';', p);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(p, end - p);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos && part.compare(b, name.size() + 1, name + "=") == 0)
      return part.substr(b + name.size() + 1);
    p = end + 1;
  }
  return "";
}

}  // namespace

std::string random_hex() {
  unsigned char bytes[32];
  bool ok = false;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ok = read(fd, bytes, sizeof bytes) == (ssize_t)sizeof bytes;
    close(fd);
  }
  if (!ok) {
    std::random_device rd;
    for (unsigned char &b : bytes) b = (unsigned char)rd();
  }
  std::string out;
  char buf[3];
  for (unsigned char b : bytes) {
    snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

bool load_or_make_token(const std::string &path, std::string &token, std::string &err) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
      err = "'" + zeb::quoted_path(path) +
            "' can be read by others: make it the owner's alone (chmod 600) or remove it";
      return false;
    }
    std::ifstream in(path);
    std::getline(in, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (token.size() < 16) {
      err = "'" + zeb::quoted_path(path) + "': no token of at least 16 characters in it";
      return false;
    }
    return true;
  }
  token = random_hex();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = "cannot write the token to '" + zeb::quoted_path(path) + "'";
    return false;
  }
  std::string line = token + "\n";
  bool ok = write(fd, line.data(), line.size()) == (ssize_t)line.size();
  ok = close(fd) == 0 && ok;
  if (!ok) err = "cannot write the token to '" + zeb::quoted_path(path) + "'";
  return ok;
}

std::string Guard::set_cookie(bool client_on_loopback) const {
  if (!client_on_loopback) return "";
  return std::string(kCookieName) + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict";
}

bool Guard::allows(const std::string &host, const std::string &origin,
                   const std::string &cookie_header, const std::string &token_header,
                   std::string &reason) const {
  bool by_token = same_secret(token_header, token);
  bool by_cookie = same_secret(cookie_value(cookie_header, kCookieName), cookie);
  if (!by_token && !by_cookie) {
    reason = "this needs the workstation's token (header X-Zeb-Token) or a page it served";
    return false;
  }
  // A browser always names the page a POST comes from; a script with the token need not.
  if (origin.empty() ? by_cookie : origin != "http://" + host) {
    reason = "a request from another site ('" + zeb::quoted(origin) + "') may change nothing";
    return false;
  }
  return true;
}

}  // namespace station
