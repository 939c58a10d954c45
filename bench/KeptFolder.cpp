/*
 * Keeps a generated folder between runs by renaming it into the work directory and back, with
 * moved_ carrying from bring to putBack whether there is a kept place to return to.
 */
#include "KeptFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "BenchRun.h"

namespace bench {

namespace stdfs = std::filesystem;

KeptFolder::KeptFolder(const std::string& keep, const std::string& name, double scale)
    : scale_(scale) {
  char directory[64];
  // Scale 1 gives /scale-1/ and 0.001 gives /scale-0.001/, so sizes never mix.
  std::snprintf(directory, sizeof directory, "/scale-%g/", scale);
  folder_ = keep + directory + name;
  made_ = folder_ + ".made";
}

void KeptFolder::bring(const std::string& into, const Maker& make) {
  std::error_code error;
  if (!stdfs::exists(made_, error) || !stdfs::is_directory(folder_, error)) {
    std::fprintf(stderr, "making %s, kept for later runs\n", folder_.c_str());
    // The marker goes first and returns last, so an interrupted making is never taken for
    // complete.
    stdfs::remove(made_, error);
    stdfs::remove_all(folder_, error);
    stdfs::create_directories(stdfs::path(folder_).parent_path());
    make(folder_, scale_);
    runCommand({"sync"});
    std::ofstream(made_) << "complete\n";
  }
  stdfs::remove_all(into, error);
  stdfs::rename(folder_, into, error);
  moved_ = !error;
  if (error) {
    std::fprintf(stderr, "%s cannot be moved to %s (%s): made there for this run\n",
                 folder_.c_str(), into.c_str(), error.message().c_str());
    make(into, scale_);
  }
}

bool KeptFolder::putBack(const std::string& from) {
  if (!moved_) return false;
  std::error_code error;
  stdfs::rename(from, folder_, error);
  // Cleared even on failure: a second call returns false.
  moved_ = false;
  return !error;
}

}  // namespace bench
