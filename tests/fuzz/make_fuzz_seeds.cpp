// Writes the seed corpus of every fuzzer from real files that the project itself makes.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "list/ListDatabase.h"
#include "support/TempDir.h"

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
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds CORPUS_DIR\n";
    return 2;
  }
  const fs::path out = argv[1];
  listSeeds(out);
  return 0;
}
