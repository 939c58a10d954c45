// Hostile bytes in place of the archive being unpacked: extraction must work or fail cleanly,
// never write outside its target directory, never leave the working directory changed, and after
// a failure the target must go with fs::removeTree as the callers remove it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "archive/ZipExtractor.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace {

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) std::abort();
  while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
  closedir(dir);
  return names;
}

std::string contentOf(const std::string& path) {
  std::string bytes;
  if (!qelvarin::fs::readWholeFile(path, bytes)) std::abort();
  return bytes;
}

std::string workingDirectory() {
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) std::abort();
  std::string result = cwd;
  std::free(cwd);
  return result;
}

// The temporary directory holds the input, the target and a sentinel sibling with one file; a
// hostile archive aims at "../sentinel".
struct Sandbox {
  qelvarin::test::TempDir dir;
  std::string input = dir / "input.zip";
  std::string target = dir / "目标";
  std::string sentinel = dir / "sentinel";
  std::set<std::string> listing;
  std::string cwd = workingDirectory();

  Sandbox() {
    mkdir(sentinel.c_str(), 0755);
    std::ofstream(sentinel + "/keep") << "sentinel";
    std::ofstream created(input);
    listing = namesIn(dir.path());
  }
};

}  // namespace

// Unpacking runs many times a second; a memory file system keeps the disk out of it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox box;
  {
    std::ofstream out(box.input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (mkdir(box.target.c_str(), 0700) != 0) std::abort();
  auto result = qelvarin::ZipExtractor::extract(box.input, box.target, {});
  (void)result;
  if (workingDirectory() != box.cwd) std::abort();
  // Whatever the outcome, the target goes the way the callers remove it, and nothing else is left.
  if (!qelvarin::fs::removeTree(box.target) || qelvarin::fs::exists(box.target)) std::abort();
  if (namesIn(box.dir.path()) != box.listing) std::abort();
  if (namesIn(box.sentinel) != std::set<std::string>{".", "..", "keep"}) std::abort();
  if (contentOf(box.sentinel + "/keep") != "sentinel") std::abort();
  return 0;
}
