#include "BenchTools.h"

#include <cstdlib>

namespace bench {

namespace {

// Our command line at `program` as a tool.
Tool qelvarin(const std::string& caption, const std::string& work, const std::string& program) {
  return {caption, ".lcw",
          [=](const std::string& name) {
            return std::vector<Pipeline>{
                {{{program, "lock", work + "/" + name, "--quiet", "--password-fd", "3"}, true}}};
          },
          [=](const std::string& name) {
            return std::vector<Pipeline>{
                {{{program, "unlock", work + "/" + name + ".lcw", "--quiet", "--password-fd", "3"},
                  true}}};
          }};
}

}  // namespace

std::vector<Tool> tools(const std::string& work, const std::string& password) {
  // 7z takes a password only on its command line (-p), where other users could read it: accepted
  // here, where the password is a fixed one made up for the benchmark.
  const std::string sevenPassword = "-p" + password;
  const std::vector<std::string> gpg = {
      "gpg",      "--batch",           "--yes",           "--pinentry-mode",
      "loopback", "--no-symkey-cache", "--passphrase-fd", "3"};
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
  };
  auto remove = [](const std::string& path) { return Pipeline{{{"rm", "-rf", "--", path}}}; };
  const Tool ours = qelvarin("ours", work, work + "/program/qelvarin");
  const Tool tar = {
      "tar alone", ".tar",
      [=](const std::string& name) {
        return std::vector<Pipeline>{{{{"tar", "-cf", name + ".tar", name}}}, remove(name)};
      },
      [=](const std::string& name) {
        return std::vector<Pipeline>{{{{"tar", "-xf", name + ".tar"}}}, remove(name + ".tar")};
      }};
  // Two builds of ours side by side, with plain tar as the floor: the other build takes the peers'
  // place, and the table's "ours / best" is ours beside it.
  if (const char* other = std::getenv("QELVARIN_BENCH_COMPARE"); other != nullptr && *other) {
    return {ours, qelvarin("other build", work, work + "/program/qelvarin-other"), tar};
  }
  const Tool seven = {
      "7z -mx0", ".7z",
      [=](const std::string& name) {
        return std::vector<Pipeline>{{{{"7z", "a", "-t7z", "-mhe=on", "-mx=0", sevenPassword, "-bd",
                                        "-y", name + ".7z", name}}},
                                     remove(name)};
      },
      [=](const std::string& name) {
        return std::vector<Pipeline>{{{{"7z", "x", sevenPassword, "-bd", "-y", name + ".7z"}}},
                                     remove(name + ".7z")};
      }};
  const Tool tarGpg = {
      "tar + gpg", ".tar.gpg",
      [=](const std::string& name) {
        return std::vector<Pipeline>{
            {{{"tar", "-cf", "-", name}},
             {with(gpg, {"--symmetric", "--compress-algo", "none", "-o", name + ".tar.gpg"}),
              true}},
            remove(name)};
      },
      [=](const std::string& name) {
        return std::vector<Pipeline>{
            {{with(gpg, {"--decrypt", name + ".tar.gpg"}), true}, {{"tar", "-xf", "-"}}},
            remove(name + ".tar.gpg")};
      }};
  return {ours, seven, tarGpg, tar};
}

}  // namespace bench
