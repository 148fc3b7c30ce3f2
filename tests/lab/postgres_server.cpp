// The tests' private PostgreSQL server.
#include "tests/lab/postgres_server.h"

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "lab/db.h"

namespace labtest {

namespace {

// The newest installed PostgreSQL's programs, Debian's layout.
std::string postgres_bin() {
  glob_t g{};
  std::string best;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0) {
    std::vector<std::string> found(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    best = found.back().substr(0, found.back().size() - strlen("/initdb"));
  }
  globfree(&g);
  return best;
}

// Runs argv (as user when not empty) with its output to log; true on exit status 0.
bool run(const std::vector<std::string> &args, const std::string &user, const std::string &log) {
  std::vector<std::string> words;
  if (!user.empty()) words = {"/usr/sbin/runuser", "-u", user, "--"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Server {
 public:
  Server() {
    std::string bin = postgres_bin();
    if (bin.empty()) {
      why_ =
          "PostgreSQL is not installed (Debian's postgresql package; tools/setup.sh installs it)";
      return;
    }
    char tmpl[] = "/tmp/zeb-pg-XXXXXX";
    if (!mkdtemp(tmpl)) {
      why_ = "cannot make a folder for the test server";
      return;
    }
    dir_ = tmpl;
    // PostgreSQL refuses to run as root: the server runs as nobody, which owns its folder.
    if (geteuid() == 0) {
      struct passwd *pw = getpwnam("nobody");
      if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        why_ = "cannot give the test server's folder to the user nobody";
        return;
      }
      user_ = "nobody";
    }
    chmod(dir_.c_str(), 0755);
    std::string log = dir_ + "/log";
    bin_ = bin;
    if (!run({bin + "/initdb", "-D", dir_ + "/data", "--auth=trust", "-U", "zeb", "-E", "UTF8",
              "--no-sync", "--no-instructions"},
             user_, log + ".initdb")) {
      why_ = "initdb failed (see " + log + ".initdb)";
      return;
    }
    if (!run({bin + "/pg_ctl", "-D", dir_ + "/data", "-w", "-l", log, "-o",
              "-k " + dir_ + " -c listen_addresses= -c fsync=off -c full_page_writes=off", "start"},
             user_, log + ".pg_ctl")) {
      why_ = "the test server did not start (see " + log + ")";
      return;
    }
    started_ = true;
  }
  ~Server() {
    if (started_)
      run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}, user_,
          "/dev/null");
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  std::string url(const std::string &db) const {
    return "postgresql://zeb@/" + db + "?host=" + dir_;
  }
  bool up() const { return started_; }
  const std::string &why() const { return why_; }

 private:
  std::string dir_, user_, bin_, why_;
  bool started_ = false;
};

}  // namespace

std::string new_postgres_database(std::string &why) {
  static std::unique_ptr<Server> server(new Server);
  static int made = 0;
  if (!server->up()) {
    why = server->why();
    return "";
  }
  std::string name = "zeb_test_" + std::to_string(++made);
  try {
    std::unique_ptr<lab::Db> admin = lab::open_db(server->url("postgres"));
    admin->script("CREATE DATABASE " + name);
  } catch (const lab::DbError &e) {
    why = e.what();
    return "";
  }
  return server->url(name);
}

}  // namespace labtest
