/*
 * Finds which of the program's own things a folder holds and words them for a refusal. Paths are
 * compared after their links are resolved, so a folder reached through a link is still recognised.
 * The files are only looked at, never changed.
 */
#include "operations/OwnFiles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/BackupPassword.h"
#include "platform/FileSystem.h"

namespace qelvarin {

namespace {

// The path with every link resolved; the path itself where it does not exist (yet).
std::string resolved(const std::string& path) {
  // realpath allocates the result with malloc, hence std::free as the deleter. It returns null on
  // failure.
  std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : path;
}

bool isSameOrInside(const std::string& inner, const std::string& outer) {
  // An empty path names nothing, so it matches nothing.
  if (inner.empty() || outer.empty()) return false;
  if (outer == "/") return true;
  // The added slash keeps siblings apart: "/a/b/c" is inside "/a/b", but "/a/bc" is not. The root
  // needs its own line above, since "//" would match no resolved path.
  return inner == outer || inner.compare(0, outer.size() + 1, outer + "/") == 0;
}

bool present(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a dangling link counts as present.
  return !path.empty() && lstat(path.c_str(), &status) == 0;
}

// "a", "a和b", "a、b和c"; after an "和" of its own only "、" ("本软件和它的a、b").
std::string joined(const std::vector<std::string>& things, const std::string& last) {
  std::string text;
  for (std::size_t i = 0; i < things.size(); ++i) {
    if (i > 0) text += i + 1 == things.size() ? last : "、";
    text += things[i];
  }
  return text;
}

}  // namespace

std::string ownFilesInside(const std::string& folder, const PlatformPort& platform) {
  const std::string real = resolved(folder);
  auto inside = [&](const std::string& path) {
    return !path.empty() && isSameOrInside(resolved(path), real);
  };
  const bool program = inside(platform.executableDirectory());
  std::vector<std::string> data;
  const std::string directory = platform.programDirectory();
  if (inside(directory)) {
    data.push_back("已加密库");
    if (present(directory + "/图片")) data.push_back("图片");
  }
  const std::string backupPassword = backupPasswordFile();
  // Resolves the directory and not the file: if the file is a link, what counts is where the link
  // lies.
  if (present(backupPassword) && inside(fs::parentDirectory(backupPassword))) {
    data.push_back("备份密码");
  }
  if (!program) return data.empty() ? std::string() : "本软件的" + joined(data, "和");
  return data.empty() ? std::string("本软件") : "本软件和它的" + joined(data, "、");
}

}  // namespace qelvarin
