#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace qelvarin {

// A backup: one SQLite database sealed whole by the encrypted-file layer as an integer (the backup
// magic) followed by one byte string (the database file). Its table "备份" holds the field
// "备份文件", a BLOB; the current record is the first row.

// Differs from kContainerMagic, so that a container is never taken for a backup.
inline constexpr std::int32_t kBackupMagic = 0x51424B50;
// The database is held whole in memory; a larger one is refused before anything is allocated.
inline constexpr std::uint64_t kMaxBackupDatabaseBytes = std::uint64_t{1} << 30;

enum class BackupOpenResult {
  Ok,
  CannotOpen,     // the file cannot be opened (missing, a directory, unreadable)
  NotBackup,      // not a layer file, or a layer file of another kind (a container)
  Damaged,        // fails authentication, truncated, bytes appended, or not a database inside
  WrongPassword,  // sealed under another password
  OutOfMemory,    // the key derivation or the database could not get its memory
  TooLarge,       // the database is above the size cap
  NoBackupField,  // no table "备份", no field "备份文件", no row, or the value is not a BLOB
};

// An opened backup: the database lives in memory, read-only, until close().
class BackupFile {
 public:
  BackupFile() = default;
  ~BackupFile();
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;

  // Decrypts the backup at path into memory and hands it to SQLite read-only.
  BackupOpenResult open(const std::string& path, std::string_view password,
                        std::uint64_t maxDatabaseBytes = kMaxBackupDatabaseBytes);
  // The field "备份文件" of the current record (the first row).
  BackupOpenResult readKeptBytes(std::string& bytes);
  void close();

 private:
  sqlite3* db_ = nullptr;
  std::string image_;  // the database file; SQLite reads it in place
};

// Seals the bytes of a database file as a backup at path (replacing any file there).
bool sealBackupDatabase(const std::string& path, std::string_view databaseBytes,
                        std::string_view password);

// Makes a backup at path whose current record keeps the given bytes, with the layout that
// BackupFile reads. Used to make backups for tests and tools; the program itself never makes one.
bool makeBackupFile(const std::string& path, std::string_view keptBytes, std::string_view password);

}  // namespace qelvarin
