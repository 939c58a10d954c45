/*
 * Makes a path argument absolute by resolving its directory and putting the last component back
 * unresolved. In /work, "sub/link/" loses its slash, "sub" resolves to /work/sub, and the result
 * is /work/sub/link even if link is a symbolic link.
 */
#include "cli/PathArgument.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace qelvarin::cli {

namespace {

// realpath allocates the result with malloc, hence std::free. An empty string means that it
// failed.
std::string resolved(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : std::string();
}

std::string workingDirectory() {
  std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

}  // namespace

std::string absolutePath(const std::string& argument) {
  std::string path = argument;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return path;
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // These have no last component that could be kept as a name, so the whole path is resolved.
  if (name == "." || name == ".." || path == "/") {
    std::string whole = resolved(path);
    return whole.empty() ? path : whole;
  }
  std::string directory = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : path.substr(0, slash);
  std::string real = resolved(directory);
  if (real.empty()) {
    // The directory does not exist: the operation will say so about the path as given.
    if (path.front() == '/') return path;
    std::string cwd = workingDirectory();
    return cwd.empty() ? path : cwd + "/" + path;
  }
  // A root directory becomes empty here, so that "/etc" does not turn into "//etc".
  return (real == "/" ? std::string() : real) + "/" + name;
}

}  // namespace qelvarin::cli
