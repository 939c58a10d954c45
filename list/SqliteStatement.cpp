/*
 * Turns a failure to prepare or bind into an error at the next step. Each failed bind lowers a
 * shared flag, step() refuses to run once it is down, and run() goes through step(). The column
 * readers use the current row directly, so they belong after a step() that returned SQLITE_ROW.
 */
#include "list/SqliteStatement.h"

namespace qelvarin {

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) {
  if (db == nullptr || sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_,
                                          nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(statement_);
}

bool SqliteStatement::bindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go away. The length is
  // given explicitly so that the stored text is exactly these bytes.
  bool ok =
      statement_ != nullptr && sqlite3_bind_text64(statement_, index, text.data(), text.size(),
                                                   SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
  // One failed bind keeps this false even if later ones succeed, so the statement does not run
  // with a value missing.
  bound_ = bound_ && ok;
  return ok;
}

bool SqliteStatement::bindInt64(int index, std::int64_t value) {
  bool ok = statement_ != nullptr && sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
  bound_ = bound_ && ok;
  return ok;
}

int SqliteStatement::step() {
  if (statement_ == nullptr || !bound_) return SQLITE_ERROR;
  return sqlite3_step(statement_);
}

bool SqliteStatement::run() {
  int rc;
  while ((rc = step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

std::string SqliteStatement::columnText(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  // Asked after the text call, which may convert the value and so change its byte count.
  int size = sqlite3_column_bytes(statement_, column);
  // NULL reads as an empty string; columnIsNull() tells the two apart.
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t SqliteStatement::columnInt64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool SqliteStatement::columnIsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

}  // namespace qelvarin
