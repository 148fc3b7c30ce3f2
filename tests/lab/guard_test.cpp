// Who may change something on the workstation, and its token file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "station/guard.h"

namespace labtest {

TEST(Guard, OnlyTheTokenOrTheCookieFromTheSameOriginMayChangeAnything) {
  station::Guard g;
  g.token = std::string(64, 't');
  g.cookie = std::string(64, 'c');
  const std::string host = "127.0.0.1:8090", self = "http://127.0.0.1:8090";
  const std::string cookie = "theme=dark; zeb_lab=" + g.cookie;
  struct Case {
    const char *what;
    std::string origin, cookie, token;
    bool allowed;
  } cases[] = {
      {"the page's own POST", self, cookie, "", true},
      {"a script with the token", "", "", g.token, true},
      {"a script with the token, naming this origin", self, "", g.token, true},
      {"nothing", self, "", "", false},
      {"another site with the visitor's cookie", "http://evil.example", cookie, "", false},
      {"another site with the token", "http://evil.example", "", g.token, false},
      {"the cookie without an Origin", "", cookie, "", false},
      {"a wrong token", self, "", std::string(64, 'x'), false},
      {"a token cut short", self, "", g.token.substr(1), false},
      {"a wrong cookie", self, "zeb_lab=" + std::string(64, 'x'), "", false},
      {"a cookie of another name that ends alike", self, "my_zeb_lab=" + g.cookie, "", false},
      {"the loopback under another name", "http://localhost:8090", cookie, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    EXPECT_EQ(g.allows(host, c.origin, c.cookie, c.token, reason), c.allowed) << reason;
    if (!c.allowed) {
      EXPECT_FALSE(reason.empty());
    }
  }
  station::Guard empty;  // a guard whose secrets are not set lets nothing through
  std::string reason;
  EXPECT_FALSE(empty.allows(host, self, "zeb_lab=", "", reason));
}

TEST(Guard, TokenFileIsMadeForItsOwnerAloneAndAReadableOneIsRefused) {
  char tmpl[] = "/tmp/zeb-guard-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string path = std::string(tmpl) + "/token", token, again, err;
  ASSERT_TRUE(station::load_or_make_token(path, token, err)) << err;
  EXPECT_EQ(token.size(), 64u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(station::load_or_make_token(path, again, err)) << err;
  EXPECT_EQ(again, token);
  chmod(path.c_str(), 0644);
  EXPECT_FALSE(station::load_or_make_token(path, again, err));
  EXPECT_NE(err.find("can be read by others"), std::string::npos) << err;
  std::string shortfile = std::string(tmpl) + "/short";
  std::ofstream(shortfile) << "abc\n";
  chmod(shortfile.c_str(), 0600);
  EXPECT_FALSE(station::load_or_make_token(shortfile, again, err));
  std::filesystem::remove_all(tmpl);
}

}  // namespace labtest
