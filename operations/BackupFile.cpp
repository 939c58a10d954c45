#include "operations/BackupFile.h"

#include <sqlite3.h>

#include "container/EncryptedFileLayer.h"

namespace qelvarin {

namespace {

constexpr char kReadKeptBytes[] = R"(SELECT "备份文件" FROM "备份" ORDER BY rowid LIMIT 1)";
constexpr char kCreateTable[] = R"(CREATE TABLE "备份"("备份文件" BLOB))";
constexpr char kInsertKeptBytes[] = R"(INSERT INTO "备份"("备份文件") VALUES (?1))";

BackupOpenResult fromLayer(LayerError error) {
  switch (error) {
    case LayerError::CannotOpen:
      return BackupOpenResult::CannotOpen;
    case LayerError::NotLayerFile:
    case LayerError::UnexpectedValue:  // a layer file that does not start with an integer
      return BackupOpenResult::NotBackup;
    case LayerError::WrongPassword:
      return BackupOpenResult::WrongPassword;
    case LayerError::OutOfMemory:
      return BackupOpenResult::OutOfMemory;
    case LayerError::TooLarge:
      return BackupOpenResult::TooLarge;
    default:
      return BackupOpenResult::Damaged;
  }
}

BackupOpenResult fromSqlite(int code) {
  switch (code & 0xff) {
    case SQLITE_NOMEM:
      return BackupOpenResult::OutOfMemory;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_FORMAT:
      return BackupOpenResult::Damaged;
    default:
      // A missing table or column ("no such ...") and everything else that stops the query.
      return BackupOpenResult::NoBackupField;
  }
}

// Anything that stops SQLite from taking the image, short of memory, means it is no database.
BackupOpenResult loadFailure(int code) {
  return (code & 0xff) == SQLITE_NOMEM ? BackupOpenResult::OutOfMemory : BackupOpenResult::Damaged;
}

// The backup comes from outside: no triggers, views or schema functions run while it is read, and
// a quoted name never silently turns into a string.
void harden(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

// A database file last used in WAL mode says so in its header, and SQLite then looks for a WAL
// file that an image in memory cannot have. The sealed file is complete on its own, so the private
// copy is marked as an ordinary (rollback journal) database.
void markRollbackJournal(std::string& image) {
  constexpr std::string_view kHeader("SQLite format 3\0", 16);
  if (image.size() < 100 || std::string_view(image).substr(0, 16) != kHeader) return;
  if (image[18] == 2 && image[19] == 2) image[18] = image[19] = 1;
}

}  // namespace

BackupFile::~BackupFile() {
  close();
}

BackupOpenResult BackupFile::open(const std::string& path, std::string_view password,
                                  std::uint64_t maxDatabaseBytes) {
  close();
  EncryptedFileLayer layer;
  int file =
      layer.open(path, EncryptedFileLayer::kModeRead, password, EncryptedFileLayer::optionValue());
  if (file == 0) return fromLayer(layer.lastError());
  std::int32_t magic = 0;
  if (!layer.readInteger(file, magic)) return fromLayer(layer.lastError());
  if (magic != kBackupMagic) return BackupOpenResult::NotBackup;
  std::string image;
  if (!layer.readByteString(file, image, maxDatabaseBytes)) return fromLayer(layer.lastError());
  // Bytes after the database mean the file is not the one that was sealed.
  if (!layer.close(file)) return BackupOpenResult::Damaged;

  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close(db);
    return loadFailure(code);
  }
  harden(db);
  image_ = std::move(image);
  markRollbackJournal(image_);
  // No FREEONCLOSE: SQLite reads image_ in place, which outlives the connection.
  auto* data = reinterpret_cast<unsigned char*>(image_.data());
  code =
      sqlite3_deserialize(db, "main", data, static_cast<sqlite3_int64>(image_.size()),
                          static_cast<sqlite3_int64>(image_.size()), SQLITE_DESERIALIZE_READONLY);
  if (code == SQLITE_OK) {
    // Reads the header and the schema now, so that a non-database is told apart from a database
    // that lacks the field.
    code = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  }
  if (code != SQLITE_OK) {
    sqlite3_close(db);
    image_.clear();
    return loadFailure(code);
  }
  db_ = db;
  return BackupOpenResult::Ok;
}

BackupOpenResult BackupFile::readKeptBytes(std::string& bytes) {
  if (db_ == nullptr) return BackupOpenResult::CannotOpen;
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db_, kReadKeptBytes, -1, &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fromSqlite(code);
  }
  BackupOpenResult result = BackupOpenResult::NoBackupField;
  code = sqlite3_step(statement);
  if (code == SQLITE_ROW) {
    if (sqlite3_column_type(statement, 0) == SQLITE_BLOB) {
      const void* blob = sqlite3_column_blob(statement, 0);
      int size = sqlite3_column_bytes(statement, 0);
      if (size == 0) {
        bytes.clear();
        result = BackupOpenResult::Ok;
      } else if (blob != nullptr) {
        bytes.assign(static_cast<const char*>(blob), static_cast<std::size_t>(size));
        result = BackupOpenResult::Ok;
      } else {
        result = BackupOpenResult::OutOfMemory;
      }
    }
  } else if (code != SQLITE_DONE) {
    result = fromSqlite(code);
  }
  sqlite3_finalize(statement);
  return result;
}

void BackupFile::close() {
  if (db_ != nullptr) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  image_.clear();
  image_.shrink_to_fit();
}

bool sealBackupDatabase(const std::string& path, std::string_view databaseBytes,
                        std::string_view password) {
  EncryptedFileLayer layer;
  int file = layer.open(path, EncryptedFileLayer::kModeCreate, password,
                        EncryptedFileLayer::optionValue());
  if (file == 0) return false;
  bool ok = layer.writeInteger(file, kBackupMagic) && layer.writeByteString(file, databaseBytes);
  return layer.close(file) && ok;
}

bool makeBackupFile(const std::string& path, std::string_view keptBytes,
                    std::string_view password) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  ok = ok && sqlite3_prepare_v2(db, kInsertKeptBytes, -1, &statement, nullptr) == SQLITE_OK;
  // An empty byte string is still a BLOB (a null pointer would bind NULL).
  ok =
      ok && (keptBytes.empty() ? sqlite3_bind_zeroblob(statement, 1, 0)
                               : sqlite3_bind_blob64(statement, 1, keptBytes.data(),
                                                     keptBytes.size(), SQLITE_STATIC)) == SQLITE_OK;
  ok = ok && sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_finalize(statement);

  sqlite3_int64 size = 0;
  unsigned char* image = ok ? sqlite3_serialize(db, "main", &size, 0) : nullptr;
  ok = image != nullptr &&
       sealBackupDatabase(
           path, std::string_view(reinterpret_cast<char*>(image), static_cast<std::size_t>(size)),
           password);
  sqlite3_free(image);
  sqlite3_close(db);
  return ok;
}

}  // namespace qelvarin
