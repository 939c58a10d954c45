#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qelvarin {

// One prepared statement, finalized when it goes out of scope. A statement that failed to prepare
// reports an error from every step, so callers check the outcome of step() alone.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool bindText(int index, std::string_view text);
  bool bindInt64(int index, std::int64_t value);
  // SQLITE_ROW, SQLITE_DONE, or an error code.
  int step();
  // Runs to the end; true when the statement completed without error.
  bool run();

  std::string columnText(int column) const;
  std::int64_t columnInt64(int column) const;
  bool columnIsNull(int column) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool bound_ = true;
};

}  // namespace qelvarin
