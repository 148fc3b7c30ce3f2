// Data reports: the binary data record and the text data dump.
#include "../ZEB_board.h"
#include "../period.h"

void send_data_USB() {}
void send_double(double d) { (void)d; }
void send_data(int d) { (void)d; }
void send_data_P() {}
