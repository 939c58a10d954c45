/*
 * Seals databases into encrypted backup files, opens them through BackupFile and checks both the
 * result code and the bytes that come back. Usual backups come from makeBackupFile, while
 * databaseImage turns SQL into a raw database that sealBackupDatabase encrypts, so a test can also
 * seal tables no ordinary backup has. openAndRead then opens the file and reads the kept bytes,
 * returning the first failure. Each test works on one path in its own temporary directory, with
 * the fast key derivation switched on around it.
 */
#include "operations/BackupFile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "BackupTestSupport.h"
#include "container/ContainerFile.h"
#include "container/EncryptedFileLayer.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/TempDir.h"

namespace qelvarin {
namespace {

using test::binaryBytes;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

constexpr char kPassword[] = "备份口令1";

// The bytes of a database made by the given SQL.
std::string databaseImage(const std::string& sql) {
  // The database exists in memory only; sqlite3_serialize hands out a copy of its pages. That copy
  // belongs to the caller and comes from SQLite's allocator, so it is released with sqlite3_free
  // once the string has its own bytes.
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
  std::string bytes(reinterpret_cast<char*>(image), static_cast<std::size_t>(size));
  sqlite3_free(image);
  sqlite3_close(db);
  return bytes;
}

class BackupFileTest : public ::testing::Test {
 protected:
  // Turned off again after each test, so that tests elsewhere in the same program do not inherit
  // the setting.
  void SetUp() override { setFastKdfForTesting(true); }
  void TearDown() override { setFastKdfForTesting(false); }

  BackupOpenResult openAndRead(std::string& kept, const std::string& password = kPassword,
                               std::uint64_t cap = kMaxBackupDatabaseBytes) {
    BackupFile backup;
    BackupOpenResult result = backup.open(path_, password, cap);
    // Reading is tried only after a successful open, so an expected failure may come from either
    // step and kept stays as the caller passed it when opening fails.
    if (result == BackupOpenResult::Ok) result = backup.readKeptBytes(kept);
    return result;
  }

  TempDir dir_;
  // Declared after dir_ because its value is built from it, and members are initialized in the
  // order of declaration.
  std::string path_ = dir_ / "报表已加密备份.edb";
};

// Sizes around the layer's 64 KiB chunks and SQLite's overflow pages.
TEST_F(BackupFileTest, KeptBytesComeBackExactly) {
  // Nothing, a single byte, one byte less than a chunk, exactly one, one byte more, and two chunks
  // with a remainder of 500 bytes.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 2u * 65536u + 500u}) {
    const std::string bytes = binaryBytes(size);
    std::filesystem::remove(path_);  // a backup is made under a fresh name only
    ASSERT_TRUE(makeBackupFile(path_, bytes, kPassword)) << size;
    // Old content shows that reading replaces the string. For size 0 an untouched empty string
    // would otherwise pass as a correct result.
    std::string kept = "left over from before";
    ASSERT_EQ(openAndRead(kept), BackupOpenResult::Ok) << size;
    EXPECT_EQ(kept, bytes) << size;
  }
}

TEST_F(BackupFileTest, TheCurrentRecordIsTheFirstRow) {
  // With more fields in the table, a plain scan reads the smaller index instead and hands the
  // rows over in value order.
  const std::string image = databaseImage(R"(
      CREATE TABLE "备份"("备份文件" BLOB, note TEXT, made TEXT);
      CREATE INDEX byValue ON "备份"("备份文件");
      INSERT INTO "备份" VALUES (x'7a7a', 'first', '1'), (x'6161', 'second', '2');)");
  ASSERT_TRUE(sealBackupDatabase(path_, image, kPassword));
  std::string kept;
  ASSERT_EQ(openAndRead(kept), BackupOpenResult::Ok);
  EXPECT_EQ(kept, "zz");
}

TEST_F(BackupFileTest, DatabaseFileLastUsedInWalModeOpens) {
  // WAL needs a database on disk; one in memory cannot switch to it, so databaseImage does not
  // serve here.
  const std::string file = dir_ / "wal.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, R"(PRAGMA journal_mode=WAL; CREATE TABLE "备份"("备份文件" BLOB);
                                INSERT INTO "备份" VALUES (x'6b657074');)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);  // checkpoints: the file alone holds everything, its header still says WAL
  ASSERT_TRUE(sealBackupDatabase(path_, readBytes(file), kPassword));
  std::string kept;
  ASSERT_EQ(openAndRead(kept), BackupOpenResult::Ok);
  EXPECT_EQ(kept, "kept");
}

// Each file that is not a readable backup names its own result.
TEST_F(BackupFileTest, FilesThatAreNotReadableBackups) {
  auto sealed = [&](const std::string& sql) {
    // Sealing waits until the loop calls the returned function, after the old file is removed. The
    // SQL is captured by value because the argument is gone by then.
    return [this, sql] { ASSERT_TRUE(sealBackupDatabase(path_, databaseImage(sql), kPassword)); };
  };
  // Makes a good backup and alters the finished file, so the damage is in the encrypted bytes.
  // Cutting 10 bytes, flipping one bit or adding a tail must each be noticed.
  auto backupThen = [&](std::function<void(std::string&)> change) {
    return [this, change] {
      ASSERT_TRUE(makeBackupFile(path_, binaryBytes(3000), kPassword));
      std::string bytes = readBytes(path_);
      change(bytes);
      writeBytes(path_, bytes);
    };
  };
  // The results depend on how far reading gets. Foreign bytes are no backup, but such bytes sealed
  // with the right password are a damaged one. A zero-length database is valid to SQLite and
  // merely lacks the field, as does one whose field holds text or null.
  const struct {
    const char* label;
    std::function<void()> make;
    BackupOpenResult expected;
  } cases[] = {
      {"missing file", [] {}, BackupOpenResult::CannotOpen},
      {"empty file", [&] { writeBytes(path_, ""); }, BackupOpenResult::NotBackup},
      {"foreign bytes", [&] { writeBytes(path_, binaryBytes(5000)); }, BackupOpenResult::NotBackup},
      {"a container under the same password",
       [&] {
         // An end record alone, 4 bytes of signature and 18 zeros, is a complete ZIP archive
         // without entries.
         writeBytes(dir_ / "archive.zip", "PK\x05\x06" + std::string(18, '\0'));
         test::RecordingMessages messages;
         ASSERT_TRUE(writeContainer(messages, path_, kPassword, dir_ / "archive.zip"));
       },
       BackupOpenResult::NotBackup},
      {"a layer file of another kind",
       [&] {
         // A sound file of the same encrypted layer under the same password, but with text where a
         // backup has something else, so the password alone does not make it a backup.
         EncryptedFileLayer layer;
         int file = layer.open(path_, EncryptedFileLayer::kModeCreate, kPassword,
                               EncryptedFileLayer::optionValue());
         ASSERT_TRUE(layer.writeText(file, "text first") && layer.close(file));
       },
       BackupOpenResult::NotBackup},
      {"another password", [&] { ASSERT_TRUE(makeBackupFile(path_, "kept", "另一个口令")); },
       BackupOpenResult::WrongPassword},
      {"truncated", backupThen([](std::string& b) { b.resize(b.size() - 10); }),
       BackupOpenResult::Damaged},
      {"a byte changed", backupThen([](std::string& b) { b[b.size() - 100] ^= 0x01; }),
       BackupOpenResult::Damaged},
      {"bytes appended", backupThen([](std::string& b) { b += "tail"; }),
       BackupOpenResult::Damaged},
      {"sealed bytes that are no database",
       [&] { ASSERT_TRUE(sealBackupDatabase(path_, binaryBytes(8192), kPassword)); },
       BackupOpenResult::Damaged},
      {"an empty database", [&] { ASSERT_TRUE(sealBackupDatabase(path_, "", kPassword)); },
       BackupOpenResult::NoBackupField},
      {"another table", sealed(R"(CREATE TABLE t("备份文件" BLOB); INSERT INTO t VALUES (x'01');)"),
       BackupOpenResult::NoBackupField},
      {"no such field",
       sealed(R"(CREATE TABLE "备份"("文件" BLOB); INSERT INTO "备份" VALUES (x'01');)"),
       BackupOpenResult::NoBackupField},
      {"no record", sealed(R"(CREATE TABLE "备份"("备份文件" BLOB);)"),
       BackupOpenResult::NoBackupField},
      {"text instead of bytes",
       sealed(R"(CREATE TABLE "备份"("备份文件"); INSERT INTO "备份" VALUES ('text');)"),
       BackupOpenResult::NoBackupField},
      {"null", sealed(R"(CREATE TABLE "备份"("备份文件" BLOB); INSERT INTO "备份" VALUES (NULL);)"),
       BackupOpenResult::NoBackupField},
      // A view could run any query the file's author chose; it is not read.
      {"a view in place of the table",
       sealed(R"(CREATE TABLE t(v BLOB); INSERT INTO t VALUES (x'01');
                 CREATE VIEW "备份" AS SELECT v AS "备份文件" FROM t;)"),
       BackupOpenResult::NoBackupField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The missing file case depends on this, and so do the cases that make a backup, which need a
    // path not yet in use.
    std::filesystem::remove(path_);
    c.make();
    std::string kept;
    EXPECT_EQ(openAndRead(kept), c.expected);
    // No failure may hand over part of the content.
    EXPECT_TRUE(kept.empty());
  }
}

TEST_F(BackupFileTest, DatabaseAboveTheCapIsRefused) {
  ASSERT_TRUE(makeBackupFile(path_, binaryBytes(20000), kPassword));
  std::string kept;
  // With 20000 bytes inside, the database is larger than the cap of 16384. The same file opens
  // under 65536, so the cap alone made the difference.
  EXPECT_EQ(openAndRead(kept, kPassword, 16 * 1024), BackupOpenResult::TooLarge);
  EXPECT_EQ(openAndRead(kept, kPassword, 64 * 1024), BackupOpenResult::Ok);
}

}  // namespace
}  // namespace qelvarin
