/*
 * Writes the benchmark's input trees and reduces a tree to totals and a hash. The make functions
 * create a directory before the files in it and seed each file from its index or a constant, so
 * the same scale yields the same bytes on every run. Random files go out a block at a time, text
 * files are built whole in memory first. summarize() sorts one line per entry before hashing, so
 * the order in which the file system lists names does not matter.
 */
#include "BenchFolders.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bench {

namespace {

namespace stdfs = std::filesystem;

// xorshift: incompressible bytes at memory speed.
void fillRandom(std::vector<char>& buffer, std::uint64_t& state) {
  // The state goes back to the caller, so the next block continues the sequence instead of
  // repeating it. It must not start at zero, which these steps would keep at zero.
  auto* words = reinterpret_cast<std::uint64_t*>(buffer.data());
  for (std::size_t i = 0; i < buffer.size() / 8; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    words[i] = state;
  }
}

void writeRandomFile(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // Multiplying by an odd number keeps different seeds apart, and the + 1 gives seed 0 the state 1
  // rather than 0.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  while (size > 0) {
    fillRandom(buffer, state);
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

void writeTextFile(const std::string& path, std::uint64_t size, int seed) {
  static const char* words[] = {"锁定",     "folder ", "文件夹 ", "password ", "数据 ",
                                "archive ", "report ", "报表 ",   "2024 ",     "\n"};
  std::string text;
  unsigned state = static_cast<unsigned>(seed) * 2654435761u + 7;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += words[(state >> 16) % 10];
  }
  // The last word may overshoot, and this cut may fall inside a multi-byte character.
  text.resize(size);
  std::ofstream(path, std::ios::binary) << text;
}

// `files` text files of `size` bytes, `perDirectory` to a directory:
// folder/<directory>N/<file>I.txt.
void writeTextFiles(const std::string& folder, int files, int perDirectory, std::uint64_t size,
                    const std::string& directory, const std::string& file) {
  stdfs::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    const std::string sub = folder + "/" + directory + std::to_string(i / perDirectory);
    // Files come in index order, so the first of each group makes the directory: with 200 to a
    // directory, file 400 makes number 2.
    if (i % perDirectory == 0) stdfs::create_directories(sub);
    writeTextFile(sub + "/" + file + std::to_string(i) + ".txt", size, i);
  }
}

// FNV-1a, enough to notice a changed tree.
void mix(std::uint64_t& hash, const std::string& bytes) {
  // As a signed char, a byte above 0x7F would be sign-extended and flip the upper bits of the hash
  // too.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  // An end mark after each string, so that "ab", "c" and "a", "bc" hash differently.
  hash ^= 0xFF;
  hash *= 0x100000001B3ull;
}

}  // namespace

void makeIncompressible(const std::string& folder, double scale) {
  stdfs::create_directories(folder);
  for (int i = 0; i < 8; ++i) {
    writeRandomFile(folder + "/blob" + std::to_string(i) + ".bin",
                    static_cast<std::uint64_t>(128.0 * 1024 * 1024 * scale), i + 1);
  }
}

void makeManyTextFiles(const std::string& folder, double scale) {
  writeTextFiles(folder, static_cast<int>(20000 * scale), 200, 4096, "目录 ", "文件 ");
}

void makeMixed(const std::string& folder, double scale) {
  stdfs::create_directories(folder + "/photos");
  stdfs::create_directories(folder + "/docs/old");
  stdfs::create_directories(folder + "/empty");
  auto mib = [scale](double n) { return static_cast<std::uint64_t>(n * 1024 * 1024 * scale); };
  // 500 files: 20 + 40 + 438 + 2, about 300 MiB at scale 1; the small ones keep their size.
  for (int i = 0; i < 20; ++i)
    writeRandomFile(folder + "/photos/p" + std::to_string(i), mib(6), i + 100);
  for (int i = 0; i < 40; ++i) writeTextFile(folder + "/docs/d" + std::to_string(i), mib(3), i);
  for (int i = 0; i < 438; ++i) writeTextFile(folder + "/docs/old/s" + std::to_string(i), 10240, i);
  writeRandomFile(folder + "/video.bin", mib(30), 999);
  writeTextFile(folder + "/database.sql", mib(26), 5);
  (void)!symlink("docs", (folder + "/link to docs").c_str());
}

void makeBigFile(const std::string& folder, double scale) {
  stdfs::create_directories(folder);
  // The product starts with a double because 16 GiB does not fit in an int.
  writeRandomFile(folder + "/big.bin",
                  static_cast<std::uint64_t>(16.0 * 1024 * 1024 * 1024 * scale), 4242);
}

void makeMillionFiles(const std::string& folder, double scale) {
  writeTextFiles(folder, static_cast<int>(1000000 * scale), 1000, 100, "d", "f");
}

FolderSummary summarize(const std::string& folder) {
  FolderSummary summary;
  std::error_code error;
  // The folder's own status counts, so a link to a directory is treated like a missing folder.
  if (!stdfs::is_directory(stdfs::symlink_status(folder, error))) return summary;
  std::vector<std::string> lines;
  for (auto it = stdfs::recursive_directory_iterator(folder, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    auto status = it->symlink_status(error);
    std::string line = stdfs::relative(it->path(), folder, error).generic_string();
    if (stdfs::is_symlink(status)) {
      line += " -> " + stdfs::read_symlink(it->path(), error).generic_string();
    } else if (stdfs::is_regular_file(status)) {
      auto size = it->file_size(error);
      summary.bytes += size;
      ++summary.files;
      line += " " + std::to_string(size);
    } else {
      line += "/";
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  summary.entries = lines.size();
  // An existing but empty folder keeps this start value, while a missing one has hash 0.
  summary.hash = 0xCBF29CE484222325ull;
  for (const auto& line : lines) mix(summary.hash, line);
  return summary;
}

}  // namespace bench
