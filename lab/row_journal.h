// A run's rows as they are polled, appended to a file of their own before they reach the
// archive in batches: a row costs one write to the system (which a killed process does not lose)
// instead of a database transaction, and the rows a crash left out of the archive are read back
// from the file at the next start.
#pragma once

#include <string>
#include <vector>

#include "client/record.h"

namespace lab {

class RowJournal {
 public:
  RowJournal() = default;
  ~RowJournal();
  RowJournal(const RowJournal &) = delete;
  RowJournal &operator=(const RowJournal &) = delete;

  // Creates (or empties) the file; false with err.
  bool open(const std::string &path, std::string &err);
  // One row, written through to the system; false with err (a full disk, a file-size limit).
  bool append(const zeb::Row &row, std::string &err);
  // Closes and removes the file, once its rows are in the archive.
  void discard();

  // The rows of a journal file: every whole record, in order; a record cut short by a crash
  // ends the reading. False when the file cannot be read.
  static bool read(const std::string &path, std::vector<zeb::Row> &rows);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace lab
