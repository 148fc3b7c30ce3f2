// docs/protocol.md is what host authors write their software from: its command table must say what
// the firmware's own table and dispatcher do, code for code and name for name.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "src/protocol_defines.h"

namespace {

// The rows "| CODE | `NAME` | ..." or "| CODE | (none) | ..." of the document's command table.
std::map<int, std::string> documented_codes(const std::string &text, std::string &fault) {
  std::map<int, std::string> rows;
  std::istringstream in(text);
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| Code | Name |", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| ", 0) != 0) {
      if (!rows.empty()) break;  // the end of the table
      continue;
    }
    std::istringstream cells(line.substr(1));
    std::string code, name;
    std::getline(cells, code, '|');
    std::getline(cells, name, '|');
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    };
    code = trim(code);
    name = trim(name);
    if (name.size() > 2 && name.front() == '`' && name.back() == '`')
      name = name.substr(1, name.size() - 2);
    else if (name == "(none)")
      name = "";
    else
      fault += "row " + code + ": name " + name + " neither `NAME` nor (none)\n";
    int c = atoi(code.c_str());
    if (code != std::to_string(c)) fault += "row with code '" + code + "'\n";
    if (rows.count(c)) fault += "code " + code + " twice\n";
    rows[c] = name;
  }
  return rows;
}

TEST(ProtocolDoc, CommandTableIsTheFirmwares) {
  std::ifstream f(ZEB_SOURCE_DIR "/docs/protocol.md");
  ASSERT_TRUE(f) << "docs/protocol.md missing";
  std::stringstream text;
  text << f.rdbuf();
  std::string fault;
  std::map<int, std::string> doc = documented_codes(text.str(), fault);
  EXPECT_EQ(fault, "");

  // Every named command, by the name a lookup finds (the first entry of its code).
  std::map<int, std::string> firmware;
  for (const intruction_t &e : int_names)
    if (e.Sname[0] != '\0' && !firmware.count(e.param)) firmware[e.param] = e.Sname;
  // The codes without a name that the board acts on.
  for (int code : {CMD_POLL, CMD_FILTER_T, CMD_COOL, CMD_SAVE_DONE, CMD_KEEPALIVE})
    firmware.emplace(code, "");
  EXPECT_EQ(doc, firmware);
}

}  // namespace
