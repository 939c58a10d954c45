// Writes the seed corpus of every fuzzer from real files that the project itself makes.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

#include "archive/ZipPacker.h"
#include "container/ContainerFile.h"
#include "container/EncryptedFileLayer.h"
#include "list/ListDatabase.h"
#include "support/CraftedZip.h"
#include "support/HostileZip.h"
#include "support/RecordingMessages.h"
#include "support/TempDir.h"
#include "zip/CentralDirectory.h"

namespace {

namespace fs = std::filesystem;

void copySeed(const std::string& from, const fs::path& corpus, const std::string& name) {
  fs::create_directories(corpus);
  fs::copy_file(from, corpus / name, fs::copy_options::overwrite_existing);
}

void listSeeds(const fs::path& out) {
  qelvarin::test::TempDir dir;
  const std::string file = dir / "已加密库.EDB";
  qelvarin::ListDatabase db;
  db.create(file);
  copySeed(file, out / "list_database_fuzz", "empty.edb");
  db.open(file);
  db.addEntry("/home/user/报表");
  db.addEntry("/home/user/photos 2026");
  db.close();
  copySeed(file, out / "list_database_fuzz", "two.edb");

  // Lists made to hurt, for the fuzzer to start from: code that would run on reading or adding.
  const struct {
    const char* name;
    const char* sql;
  } hostile[] = {
      {"trigger.edb",
       "CREATE TABLE \"已加密库\"(\"已加密文件列表\" TEXT NOT NULL);"
       "CREATE TRIGGER t AFTER INSERT ON \"已加密库\" BEGIN DELETE FROM \"已加密库\"; END;"},
      {"view.edb",
       "CREATE VIEW \"已加密库\"(\"已加密文件列表\") AS WITH RECURSIVE n(x) AS "
       "(SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT x FROM n;"},
  };
  for (const auto& seed : hostile) {
    fs::remove(file);
    sqlite3* handle = nullptr;
    sqlite3_open(file.c_str(), &handle);
    sqlite3_exec(handle, seed.sql, nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    copySeed(file, out / "list_database_fuzz", seed.name);
  }
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Containers sealed with the password the fuzzer reads them with, small enough to mutate well.
void containerSeeds(const fs::path& out) {
  qelvarin::setFastKdfForTesting(true);
  qelvarin::test::TempDir dir;
  qelvarin::test::RecordingMessages messages;
  const std::pair<const char*, std::string> archives[] = {
      {"empty.lcw", ""},
      {"small.lcw", "PK\x05\x06" + std::string(18, '\0')},
      {"two-chunks.lcw", std::string(70000, 'q')},
  };
  for (const auto& [name, bytes] : archives) {
    writeFile(dir / "archive", bytes);
    fs::remove(dir / name);
    qelvarin::writeContainer(messages, dir / name, "fuzz密码", dir / "archive");
    copySeed(dir / name, out / "container_reader_fuzz", name);
  }
}

// Archives with the extra fields of our own (exact times, the bytes of a name that is not UTF-8, a
// hard link to an earlier file): one the packer makes, and hand-made ones whose fields lie.
void ownFieldSeeds(const fs::path& dir, const std::string& folder, const fs::path& out) {
  writeFile(folder + "/caf\xe9 \xff\xfe.txt", "bytes, not UTF-8");
  fs::create_directories(folder + "/d\xe9j\xe0");
  writeFile(folder + "/d\xe9j\xe0/\x80", "");
  fs::create_hard_link(folder + "/资料/报表.txt", folder + "/报表 link");
  fs::create_hard_link(folder + "/caf\xe9 \xff\xfe.txt", folder + "/d\xe9j\xe0/again");
  qelvarin::ZipPacker::pack(folder, dir / "own-fields.zip", {});
  copySeed(dir / "own-fields.zip", out / "zip_extract_fuzz", "own-fields.zip");
  copySeed(dir / "own-fields.zip", out / "zip_directory_fuzz", "own-fields.zip");

  using qelvarin::NameField;
  using qelvarin::SameFileField;
  using qelvarin::TimeField;
  const std::string time = TimeField::encode(-86400, 999999999);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;  // data, central extra fields
  } crafted[] = {
      {"own-name-climbs.zip", {{"x", NameField::encode("../sentinel/escape")}}},
      {"own-name-absolute.zip", {{"x", NameField::encode("/tmp/qelvarin-fuzz-own")}}},
      {"own-name-twice.zip",
       {{"x", NameField::encode("caf\xe9")}, {"y", NameField::encode("caf\xe9")}}},
      {"own-name-below-file.zip", {{"x", time}, {"y", NameField::encode("a/b") + time}}},
      {"own-link-out.zip", {{"x", SameFileField::encode("../sentinel/keep")}}},
      {"own-link-later.zip",
       {{"same", SameFileField::encode("b")}, {"same", TimeField::encode(1, 0)}}},
      {"own-time-far.zip",
       {{"x", TimeField::encode(std::numeric_limits<std::int64_t>::max(), 0)},
        {"y", TimeField::encode(std::numeric_limits<std::int64_t>::min(), 999999999)}}},
      {"own-link-earlier.zip",
       {{"same", NameField::encode("\xfe") + time}, {"same", SameFileField::encode("\xfe")}}},
  };
  for (const auto& [name, entries] : crafted) {
    qelvarin::test::CraftedZip zip;
    char letter = 'a';
    for (const auto& [data, extra] : entries) {
      auto fields = qelvarin::test::storedFields(std::string(1, letter++), data);
      fields.centralExtra = extra;
      zip.list(fields, zip.add(fields, data));
    }
    writeFile(dir / name, zip.finish());
    copySeed(dir / name, out / "zip_extract_fuzz", name);
    copySeed(dir / name, out / "zip_directory_fuzz", name);
  }
}

// A ZIP that the packer makes from a small folder (Chinese names, an empty folder, an empty file, a
// link), and hand-made hostile ones that aim at the sentinel beside the target.
void zipSeeds(const fs::path& out) {
  qelvarin::test::TempDir dir;
  const std::string folder = dir / "文件夹";
  fs::create_directories(folder + "/空 文件夹");
  fs::create_directories(folder + "/资料/子目录");
  writeFile(folder + "/空文件", "");
  writeFile(folder + "/资料/报表.txt", "报表 report 2024\n");
  writeFile(folder + "/资料/子目录/说明.md", std::string(3000, 'x') + "# 说明\n");
  fs::create_symlink("资料/报表.txt", folder + "/链接");
  qelvarin::ZipPacker::pack(folder, dir / "packed.zip", {});
  const fs::path corpus = out / "zip_extract_fuzz";
  copySeed(dir / "packed.zip", corpus, "packed.zip");

  using qelvarin::test::ZipItem;
  const std::pair<const char*, std::vector<ZipItem>> hostile[] = {
      {"dotdot.zip", {{"ok.txt", 'f', "fine"}, {"../sentinel/escape", 'f', "out"}}},
      {"absolute.zip", {{"/tmp/qelvarin-fuzz-absolute", 'f', "out"}}},
      {"through-link.zip", {{"up", 'l', "../sentinel"}, {"up/escape", 'f', "out"}}},
      {"link-out.zip", {{"etc", 'l', "/etc"}, {"etc/passwd", 'f', "out"}}},
      {"file-then-dir.zip", {{"a", 'f', "file"}, {"a/b", 'f', "below a file"}}},
      {"duplicate.zip", {{"same", 'f', "first"}, {"same", 'f', "second"}}},
  };
  for (const auto& [name, items] : hostile) {
    qelvarin::test::writeZip(dir / name, items);
    copySeed(dir / name, corpus, name);
    // The verdict check (what check tells against what an unlock tells) starts from them too.
    copySeed(dir / name, out / "zip_directory_fuzz", name);
  }

  // The central directory check starts from the packer's archives, stored and deflated, and from
  // hand-made ones whose directory tells another story than their local headers.
  const fs::path directory = out / "zip_directory_fuzz";
  copySeed(dir / "packed.zip", directory, "packed.zip");
  // The attribute fields' rewriting starts from the same archive, taken as hostile bytes (a first
  // byte of 0), and from a few names of libarchive's making (a first byte of 1).
  const fs::path rewrite = out / "central_directory_rewrite_fuzz";
  copySeed(dir / "packed.zip", rewrite, "packed.zip");
  writeFile(dir / "names.bin", std::string("\x01\x03\xff\xfe\x01\x00\x10\x00\x40\x01\x00\xff", 12));
  copySeed(dir / "names.bin", rewrite, "names.bin");
  qelvarin::ZipPacker stored;
  stored.setCompression(qelvarin::ZipPacker::Compression::Store);
  if (stored.list(folder) == qelvarin::ZipPacker::Result::Ok &&
      stored.write(dir / "stored.zip", {}) == qelvarin::ZipPacker::Result::Ok) {
    copySeed(dir / "stored.zip", directory, "stored.zip");
  }
  using qelvarin::test::CraftedZip;
  const auto a = qelvarin::test::storedFields("a.txt", "first");
  const auto b = qelvarin::test::storedFields("b.txt", "second");
  CraftedZip twoNames;
  const std::uint32_t at = twoNames.add(a, "first");
  twoNames.list(a, at);
  twoNames.list(b, at);
  CraftedZip hidden;
  const std::string cover = qelvarin::test::localHeader(b) + "second";
  const auto coverFields = qelvarin::test::storedFields("cover", cover);
  hidden.list(coverFields, hidden.add(coverFields, cover));
  hidden.list(b, 30 + 5);
  CraftedZip zip64;
  zip64.list(a, zip64.add(a, "first"));
  const std::pair<const char*, std::string> crafted[] = {
      {"two-names.zip", twoNames.finish()},
      {"hidden.zip", hidden.finish()},
      {"zip64.zip", zip64.finish(true, "qelvarin-folder\nmode=0755")},
  };
  for (const auto& [name, bytes] : crafted) {
    writeFile(dir / name, bytes);
    copySeed(dir / name, directory, name);
  }
  ownFieldSeeds(dir.path(), folder, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds CORPUS_DIR\n";
    return 2;
  }
  const fs::path out = argv[1];
  listSeeds(out);
  containerSeeds(out);
  zipSeeds(out);
  return 0;
}
