#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FolderTree.h"

namespace qelvarin::test {

// The folder the kill tests lock and unlock: a few hundred files in a dozen directories (some
// nested), a MiB and a half of incompressible data and more of text, an empty file, an empty
// directory, a link inside the folder and a dangling one, Chinese names and set times. The same
// every time it is made.
inline void makeCrashTree(const std::string& root) {
  namespace stdfs = std::filesystem;
  stdfs::create_directories(root + "/空 文件夹");
  writeFile(root + "/大文件.bin", randomBytes(1536 * 1024, 1));
  writeFile(root + "/报表 2024.txt", textBytes(640 * 1024));
  writeFile(root + "/空文件", "");
  for (int d = 0; d < 12; ++d) {
    std::string directory = root + "/目录 " + std::to_string(d);
    if (d % 3 == 0) directory += "/子目录 " + std::to_string(d);
    stdfs::create_directories(directory);
    for (int f = 0; f < 25; ++f) {
      std::size_t size = static_cast<std::size_t>((d * 25 + f) * 977 % 9000);
      if (f % 2 == 0) {
        writeFile(directory + "/文件 " + std::to_string(f) + ".dat",
                  randomBytes(size, static_cast<unsigned>(d * 100 + f)));
      } else {
        writeFile(directory + "/note " + std::to_string(f) + ".txt", textBytes(size));
      }
    }
  }
  std::string deep = root;
  for (int level = 1; level <= 8; ++level) deep += "/层 " + std::to_string(level);
  stdfs::create_directories(deep);
  writeFile(deep + "/最深.txt", "bottom");
  chmod((root + "/目录 1/note 1.txt").c_str(), 0600);
  symlink("目录 1/文件 2.dat", (root + "/链接 到文件").c_str());
  symlink("nowhere/at all", (root + "/dangling").c_str());
  long long stamp = 1600000000;
  std::vector<std::string> paths;
  for (auto& item : stdfs::recursive_directory_iterator(root))
    paths.push_back(item.path().string());
  std::sort(paths.rbegin(), paths.rend());
  for (const auto& path : paths) setMtime(path, stamp++);
}

}  // namespace qelvarin::test
