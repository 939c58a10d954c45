#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace qelvarin::test {

// What a folder holds, as far as locking and unlocking must keep it.
struct TreeItem {
  char kind;            // 'f' file, 'd' directory, 'l' link
  std::string content;  // file bytes or link target
  long long mtime;      // seconds
  unsigned mode;        // permission bits (not for links)
  bool operator==(const TreeItem&) const = default;
};
using TreeSnapshot = std::map<std::string, TreeItem>;

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline void setMtime(const std::string& path, long long seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  lutimes(path.c_str(), times);
}

inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(engine());
  return bytes;
}

inline std::string textBytes(std::size_t size) {
  std::string line = "锁住的文件夹 locked folder line of text 0123456789\n";
  std::string bytes;
  while (bytes.size() < size) bytes += line;
  bytes.resize(size);
  return bytes;
}

// A folder with Chinese and space-containing names, an empty folder, an empty file, links (one
// inside, one pointing out, one dangling), 20 levels of nesting, odd permissions and set
// modification times, and a few MiB of compressible and incompressible data.
inline void makeSampleTree(const std::string& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root);
  writeFile(root + "/报表 2024.txt", textBytes(300 * 1024));
  writeFile(root + "/random.bin", randomBytes(2 * 1024 * 1024 + 17, 7));
  writeFile(root + "/空文件", "");
  fs::create_directories(root + "/空 文件夹");
  fs::create_directories(root + "/资料/子目录");
  writeFile(root + "/资料/子目录/说明.md", "# 说明\n");
  chmod((root + "/资料/子目录/说明.md").c_str(), 0640);
  writeFile(root + "/资料/script.sh", "#!/bin/sh\necho hi\n");
  chmod((root + "/资料/script.sh").c_str(), 0755);
  symlink("资料/子目录/说明.md", (root + "/链接 到说明").c_str());
  symlink("/etc/hostname", (root + "/outside link").c_str());
  symlink("nowhere/at all", (root + "/dangling").c_str());
  std::string deep = root;
  for (int level = 1; level <= 20; ++level) {
    deep += "/层 " + std::to_string(level);
    fs::create_directories(deep);
  }
  writeFile(deep + "/最深.txt", "bottom");
  // Times last, directories deepest first, so that writing into them does not change them again.
  long long stamp = 1600000000;
  std::vector<std::string> paths;
  for (auto& item : fs::recursive_directory_iterator(root)) paths.push_back(item.path().string());
  std::sort(paths.rbegin(), paths.rend());
  for (const auto& path : paths) setMtime(path, stamp++);
}

inline TreeSnapshot snapshotTree(const std::string& root) {
  namespace fs = std::filesystem;
  TreeSnapshot result;
  for (auto& item : fs::recursive_directory_iterator(root)) {
    std::string path = item.path().string();
    struct stat status;
    lstat(path.c_str(), &status);
    TreeItem entry{};
    entry.mtime = status.st_mtim.tv_sec;
    if (S_ISLNK(status.st_mode)) {
      entry.kind = 'l';
      entry.content = fs::read_symlink(path).string();
    } else if (S_ISDIR(status.st_mode)) {
      entry.kind = 'd';
      entry.mode = status.st_mode & 07777;
    } else if (!S_ISREG(status.st_mode)) {
      entry.kind = 'o';  // a pipe or the like: never opened, it would block
      entry.mode = status.st_mode & 07777;
    } else {
      entry.kind = 'f';
      entry.mode = status.st_mode & 07777;
      std::ifstream in(path, std::ios::binary);
      entry.content.assign(std::istreambuf_iterator<char>(in), {});
    }
    result[path.substr(root.size())] = entry;
  }
  return result;
}

}  // namespace qelvarin::test
