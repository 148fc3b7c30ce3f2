// Text command parser: HELP and the lookup of a command name in the table.
#include "../ZEB_board.h"
#include "../period.h"

int do_serials(const String &input) { return interpret(input); }
int interpret(const String &input) {
  (void)input;
  return -1;
}
