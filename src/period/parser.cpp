// Text command parser: HELP and the lookup of a command name in the table.
#include "../ZEB_board.h"
#include "../period.h"

static void print_help() {
  for (int i = 0; i < INT_NAMES_COUNT; i++) {
    Serial.print("MS ");
    Serial.print(int_names[i].Sname);
    Serial.print(" :");
    Serial.println(int_names[i].Shelp);
  }
}

int do_serials(const String &input) {
  if (input.equals("HELP")) {
    print_help();
    return 0;
  }
  return interpret(input);
}

int interpret(const String &input) {
  int blank = input.indexOf(' ');
  String word = blank < 0 ? input : input.substring(0, blank);
  String arg = blank < 0 ? String() : input.substring(blank + 1);
  for (int i = 0; i < INT_NAMES_COUNT; i++) {
    if (word.equals(int_names[i].Sname)) {
      lastp.param = int_names[i].param;
      lastp.paramdata = arg.toDouble();
      return 1;
    }
  }
  // The caller finishes the line: the host sees this and the caller's answer as one line.
  Serial.print("MS Illegal intruction ");
  return -1;
}
