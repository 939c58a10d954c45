#include "list/ListDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "list/SqliteStatement.h"
#include "platform/FileSystem.h"
#include "platform/ReadableFile.h"

namespace qelvarin {

namespace {

// The table is named after the alias; identifiers are fixed, only values are ever bound.
constexpr const char* kCreateTable = "CREATE TABLE \"已加密库\"(\"已加密文件列表\" TEXT NOT NULL)";
constexpr const char* kSelectAll = "SELECT \"已加密文件列表\" FROM \"已加密库\" ORDER BY rowid";

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(const std::string& path) {
  std::string base = baseName(path);
  auto dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// The directory part made canonical, so that SQLITE_OPEN_NOFOLLOW refuses only a link in the last
// component (the database file itself) and not a linked program directory.
std::optional<std::string> canonicalName(const std::string& fileName) {
  std::string resolved = ListDatabase::resolveFileName(fileName);
  auto slash = resolved.rfind('/');
  std::string directory = slash == std::string::npos ? "." : resolved.substr(0, slash);
  if (directory.empty()) directory = "/";
  char buffer[PATH_MAX];
  if (::realpath(directory.c_str(), buffer) == nullptr) return std::nullopt;
  std::string canonical = buffer;
  if (canonical.back() != '/') canonical += '/';
  return canonical + baseName(resolved);
}

// The list database comes from outside like any other file: it may have been made to hurt. Views,
// triggers and schema functions never run, SQLite refuses writes that could damage the file
// itself, temporary data stays in memory within a bound, and no text is longer than a path could
// be.
constexpr int kMaxTextBytes = 1 << 20;
// A change to the list is on the disk once it returns: at EXTRA, SQLite also syncs the directory
// after removing the journal, the moment the change commits. Without it a power cut can bring the
// journal back and undo a change that was reported done.
constexpr const char* kHardeningPragmas =
    "PRAGMA temp_store=MEMORY; PRAGMA temp.max_page_count=4096; PRAGMA cell_size_check=ON; "
    "PRAGMA mmap_size=0; PRAGMA synchronous=EXTRA";

bool harden(sqlite3* db) {
  int applied = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied);
  if (applied != 1) return false;
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied);
  if (applied != 0) return false;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &applied);
  if (applied != 0) return false;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &applied);
  if (applied != 0) return false;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxTextBytes);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  return sqlite3_exec(db, kHardeningPragmas, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A file that is a list database holds the list table, a plain table with exactly the one text
// field, and nothing that runs code of its own: no view, no trigger.
bool hasListSchema(sqlite3* db) {
  SqliteStatement schema(db, "SELECT type, name, sql FROM sqlite_schema");
  int tables = 0;
  int rc;
  while ((rc = schema.step()) == SQLITE_ROW) {
    const std::string type = schema.columnText(0);
    if (type == "view" || type == "trigger") return false;
    if (type != "table") continue;
    if (schema.columnText(1) != kListAlias) continue;
    // A virtual table would hand the reading to a module; only an ordinary one is the list.
    if (schema.columnText(2).rfind("CREATE TABLE", 0) != 0) return false;
    ++tables;
  }
  if (rc != SQLITE_DONE || tables != 1) return false;
  // Records are kept in rowid order: a table without rowids is not the list.
  if (!SqliteStatement(db, "SELECT rowid FROM \"已加密库\" LIMIT 0").run()) return false;
  SqliteStatement info(db, "SELECT name, upper(type) FROM pragma_table_info('已加密库')");
  std::vector<std::pair<std::string, std::string>> columns;
  while ((rc = info.step()) == SQLITE_ROW)
    columns.emplace_back(info.columnText(0), info.columnText(1));
  return rc == SQLITE_DONE && columns.size() == 1 && columns[0].first == kListFieldName &&
         columns[0].second == "TEXT";
}

// Opens an existing list database; nullptr when the file is missing, a link, no regular file, or
// anything but a list database.
sqlite3* openConnection(const std::string& fileName) {
  auto name = canonicalName(fileName);
  if (!name) return nullptr;
  // Seen through a descriptor first: a FIFO or a device standing there must not hang the start.
  if (!fs::isReadableRegularFile(*name, fs::Links::Refuse)) return nullptr;
  sqlite3* db = nullptr;
  // Read-write where the file allows it (SQLite falls back to read-only otherwise), so that a
  // write interrupted by a crash is rolled back by whichever connection comes first.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
  bool opened = sqlite3_open_v2(name->c_str(), &db, flags, nullptr) == SQLITE_OK;
  // Another copy of the program may be writing to the list just now: its lock is waited for from
  // the first read on, the check of the list's shape included.
  if (opened) sqlite3_busy_timeout(db, 2000);
  if (!opened || !harden(db) || !hasListSchema(db)) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

// The bytes of a list database with its table and no records, made in memory.
std::optional<std::string> emptyListImage() {
  sqlite3* db = nullptr;
  std::optional<std::string> image;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
          SQLITE_OK &&
      SqliteStatement(db, kCreateTable).run()) {
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
    if (bytes != nullptr) image.emplace(reinterpret_cast<const char*>(bytes), size);
    sqlite3_free(bytes);
  }
  sqlite3_close(db);
  return image;
}

// Hidden, beside the list, named after this process: two copies never share one, and a crashed
// copy's leftover is passed by with the next attempt.
constexpr int kFreshNameAttempts = 100;
std::string privateName(const std::string& name, int attempt) {
  return fs::parentDirectory(name) + "/." + baseName(name) + "-" + std::to_string(::getpid()) +
         "-" + std::to_string(attempt);
}

}  // namespace

struct ListDatabase::State {
  struct Open {
    std::string alias;
    sqlite3* db = nullptr;
    std::optional<std::int64_t> cursor;  // rowid of the current record; none past the end
    std::set<std::int64_t> marked;       // deleted but not yet purged
  };
  std::vector<std::unique_ptr<Open>> open;
  Open* current = nullptr;

  void closeOne(Open* entry) {
    sqlite3_close_v2(entry->db);
    if (current == entry) current = nullptr;
    open.erase(std::remove_if(open.begin(), open.end(),
                              [entry](const auto& item) { return item.get() == entry; }),
               open.end());
  }
};

ListDatabase::ListDatabase() : state_(std::make_unique<State>()) {}

ListDatabase::~ListDatabase() {
  while (!state_->open.empty()) state_->closeOne(state_->open.back().get());
}

std::string ListDatabase::resolveFileName(const std::string& fileName) {
  std::string base = baseName(fileName);
  auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return fileName + ".EDB";
  std::string extension = base.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (extension != ".EDB") return fileName;
  return fileName.substr(0, fileName.size() - extension.size()) + extension;
}

bool ListDatabase::exists(const std::string& fileName) {
  struct stat info {};
  return ::lstat(resolveFileName(fileName).c_str(), &info) == 0;
}

bool ListDatabase::create(const std::string& fileName) {
  auto name = canonicalName(fileName);
  if (!name) return false;
  auto image = emptyListImage();
  if (!image) {
    errno = ENOMEM;
    return false;
  }
  // Made complete under a private name of this process first: no other copy of the program ever
  // sees the list without its table. The list names the user's folders, so it stays private.
  // A private name left over by a crashed copy is passed by, never reused or removed.
  fs::FileWriter file;
  std::string fresh;
  for (int attempt = 0; attempt < kFreshNameAttempts && !file.isOpen(); ++attempt) {
    fresh = privateName(*name, attempt);
    if (!file.open(fresh) && errno != EEXIST) return false;
  }
  if (!file.isOpen()) {
    errno = EAGAIN;  // every private name taken: nothing stands at the list's own name yet
    return false;
  }
  struct stat made {};
  bool written = ::fstat(file.descriptor(), &made) == 0 && file.write(*image) && file.sync();
  written = file.close() && written;
  // Only a link never replaces: an existing file, whatever it holds, is never reused or
  // overwritten, and another copy's list made meanwhile stays the list (EEXIST).
  if (!written || !fs::linkNoReplace(fresh, *name)) {
    int saved = errno;
    fs::removeFile(fresh);
    errno = saved;
    return false;
  }
  // The name was linked by path: it must be the file written through the descriptor above.
  struct stat placed {};
  if (::lstat(name->c_str(), &placed) != 0 || placed.st_dev != made.st_dev ||
      placed.st_ino != made.st_ino) {
    errno = ESTALE;
    return false;
  }
  return fs::fsyncPath(fs::parentDirectory(*name));
}

bool ListDatabase::open(const std::string& fileName, const std::string& alias) {
  sqlite3* db = openConnection(fileName);
  if (db == nullptr) return false;
  auto entry = std::make_unique<State::Open>();
  entry->alias = alias.empty() ? stem(resolveFileName(fileName)) : alias;
  entry->db = db;
  for (const auto& other : state_->open) {
    if (other->alias == entry->alias) {
      state_->closeOne(other.get());
      break;
    }
  }
  state_->current = entry.get();
  state_->open.push_back(std::move(entry));
  goToFirst();
  return true;
}

bool ListDatabase::makeCurrent(const std::string& alias) {
  for (const auto& entry : state_->open) {
    if (entry->alias == alias) {
      state_->current = entry.get();
      return true;
    }
  }
  return false;
}

void ListDatabase::close() {
  if (state_->current != nullptr) state_->closeOne(state_->current);
}

bool ListDatabase::addEntry(const std::string& path) {
  auto* entry = state_->current;
  if (entry == nullptr) return false;
  SqliteStatement insert(entry->db, "INSERT INTO \"已加密库\"(\"已加密文件列表\") VALUES(?1)");
  if (!insert.bindText(1, path) || !insert.run()) return false;
  entry->cursor = sqlite3_last_insert_rowid(entry->db);
  return true;
}

std::string ListDatabase::readPath() const {
  auto* entry = state_->current;
  if (entry == nullptr || !entry->cursor) return {};
  SqliteStatement select(entry->db, "SELECT \"已加密文件列表\" FROM \"已加密库\" WHERE rowid = ?1");
  select.bindInt64(1, *entry->cursor);
  return select.step() == SQLITE_ROW ? select.columnText(0) : std::string();
}

bool ListDatabase::goToFirst() {
  auto* entry = state_->current;
  if (entry == nullptr) return false;
  SqliteStatement first(entry->db, "SELECT min(rowid) FROM \"已加密库\"");
  if (first.step() != SQLITE_ROW) return false;
  entry->cursor = first.columnIsNull(0) ? std::nullopt : std::optional(first.columnInt64(0));
  return true;
}

bool ListDatabase::findPath(const std::string& path) {
  auto* entry = state_->current;
  if (entry == nullptr || !entry->cursor) return false;
  // '=' compares with the BINARY collation: byte for byte, so letter case matters.
  SqliteStatement find(entry->db,
                       "SELECT rowid FROM \"已加密库\" WHERE rowid >= ?1 AND "
                       "\"已加密文件列表\" = ?2 ORDER BY rowid");
  find.bindInt64(1, *entry->cursor);
  find.bindText(2, path);
  while (find.step() == SQLITE_ROW) {
    std::int64_t rowid = find.columnInt64(0);
    if (!entry->marked.count(rowid)) {
      entry->cursor = rowid;
      return true;
    }
  }
  entry->cursor.reset();
  return false;
}

bool ListDatabase::deleteCurrent() {
  auto* entry = state_->current;
  if (entry == nullptr || !entry->cursor) return false;
  SqliteStatement present(entry->db, "SELECT 1 FROM \"已加密库\" WHERE rowid = ?1");
  present.bindInt64(1, *entry->cursor);
  if (present.step() != SQLITE_ROW) return false;
  entry->marked.insert(*entry->cursor);
  return true;
}

bool ListDatabase::purge() {
  auto* entry = state_->current;
  if (entry == nullptr) return false;
  if (entry->marked.empty()) return true;
  if (!SqliteStatement(entry->db, "BEGIN IMMEDIATE").run()) return false;
  bool ok = true;
  for (std::int64_t rowid : entry->marked) {
    SqliteStatement remove(entry->db, "DELETE FROM \"已加密库\" WHERE rowid = ?1");
    ok = ok && remove.bindInt64(1, rowid) && remove.run();
  }
  if (ok && SqliteStatement(entry->db, "COMMIT").run()) {
    // The cursor keeps the purged record's position, so stepping forward reaches the record that
    // followed it.
    entry->marked.clear();
    return true;
  }
  SqliteStatement(entry->db, "ROLLBACK").run();
  return false;
}

bool ListDatabase::stepForward() {
  auto* entry = state_->current;
  if (entry == nullptr || !entry->cursor) return false;
  SqliteStatement next(entry->db, "SELECT min(rowid) FROM \"已加密库\" WHERE rowid > ?1");
  next.bindInt64(1, *entry->cursor);
  if (next.step() != SQLITE_ROW) {
    // A damaged file ends the walk rather than leaving the cursor where a search finds it again.
    entry->cursor.reset();
    return false;
  }
  entry->cursor = next.columnIsNull(0) ? std::nullopt : std::optional(next.columnInt64(0));
  return entry->cursor.has_value();
}

bool ListDatabase::removeAll() {
  auto* entry = state_->current;
  if (entry == nullptr) return false;
  if (!SqliteStatement(entry->db, "DELETE FROM \"已加密库\"").run()) return false;
  entry->cursor.reset();
  entry->marked.clear();
  return true;
}

std::vector<std::string> ListDatabase::readAllPaths(const std::string& fileName) {
  return tryReadAllPaths(fileName).value_or(std::vector<std::string>());
}

std::optional<std::vector<std::string>> ListDatabase::tryReadAllPaths(const std::string& fileName) {
  sqlite3* db = openConnection(fileName);
  if (db == nullptr) return std::nullopt;
  std::optional<std::vector<std::string>> paths(std::in_place);
  {
    SqliteStatement select(db, kSelectAll);
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) paths->push_back(select.columnText(0));
    if (rc != SQLITE_DONE) paths.reset();
  }
  sqlite3_close_v2(db);
  return paths;
}

bool ListDatabase::deleteRecordAt(const std::string& fileName, int row) {
  if (row < 1) return false;
  sqlite3* db = openConnection(fileName);
  if (db == nullptr) return false;
  bool deleted = false;
  {
    SqliteStatement remove(db,
                           "DELETE FROM \"已加密库\" WHERE rowid = (SELECT rowid FROM "
                           "\"已加密库\" ORDER BY rowid LIMIT 1 OFFSET ?1)");
    deleted = remove.bindInt64(1, row - 1) && remove.run() && sqlite3_changes(db) == 1;
  }
  sqlite3_close_v2(db);
  return deleted;
}

}  // namespace qelvarin
