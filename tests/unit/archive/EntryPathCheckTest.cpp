// The guard against entries that would be created outside the folder, over each other or through
// a file or a link. It keeps what it accepted compactly while the entries come in the order of a
// folder's walk, and in a map once they do not: the verdicts are the same either way.
#include "archive/EntryPathCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace qelvarin {
namespace {

using Kind = EntryPathCheck::Kind;

struct Step {
  std::string path;
  Kind kind;
  bool accepted;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

constexpr Kind F = Kind::File;
constexpr Kind D = Kind::Directory;
constexpr Kind L = Kind::Link;

TEST(EntryPathCheck, EachEntryIsJudgedByWhatCameBefore) {
  const std::vector<Sequence> sequences = {
      {"a walk", {{"a", D, true}, {"a/b", F, true}, {"a/c/", D, true}, {"a-b", F, true}}},
      {"names that are no place",
       {{"", F, false},
        {"/etc/x", F, false},
        {"a/../x", F, false},
        {"./x", F, false},
        {"a//b", F, false},
        {std::string("a\0b", 3), F, false},
        {"/", D, false}}},
      {"a directory named twice", {{"a/", D, true}, {"a", D, true}, {"a/x", F, true}}},
      {"a file named twice", {{"a", F, true}, {"a", F, false}}},
      {"a file named again as a directory", {{"a", F, true}, {"a/", D, false}}},
      {"a directory named again as a file", {{"a/", D, true}, {"a", F, false}}},
      {"through a file", {{"a", F, true}, {"a/b", F, false}}},
      {"through a link", {{"a", L, true}, {"a/b/c", F, false}}},
      {"a file over what was written below its name",
       {{"a/b", F, true}, {"a", F, false}, {"a", L, false}, {"a", D, true}}},
      // Out of walk order from the second entry on: "a-b" sorts after "a/b" in a walk.
      {"out of order", {{"a-b", F, true}, {"a/b", F, true}, {"a", F, false}, {"a-b/c", F, false}}},
      {"out of order later",
       {{"a", D, true},
        {"a/b", F, true},
        {"c", F, true},
        {"a/b", F, false},
        {"a/b/x", F, false},
        {"a/a", F, true},
        {"c/d", F, false},
        {"b", D, true},
        {"b/x", L, true}}},
      {"a backslash is a byte", {{"a\\b", F, true}, {"a", F, true}, {"a\\b/c", F, false}}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    EntryPathCheck check;
    for (const auto& step : sequence.steps) {
      EXPECT_EQ(check.accept(step.path, step.kind), step.accepted) << step.path;
    }
  }
}

// What the check must say, kept as plainly as it can be: every accepted name in a map.
class PlainCheck {
 public:
  bool accept(std::string path, Kind kind) {
    if (path.empty() || path.front() == '/') return false;
    if (kind == D && path.back() == '/') path.pop_back();
    if (path.empty()) return false;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      auto found = seen_.find(path.substr(0, slash));
      if (found != seen_.end() && found->second != D) return false;
    }
    if (kind != D) {
      for (const auto& [name, what] : seen_) {
        if (name.size() > path.size() && name.compare(0, path.size() + 1, path + "/") == 0) {
          return false;
        }
      }
    }
    auto [where, inserted] = seen_.emplace(path, kind);
    return inserted || (kind == D && where->second == D);
  }
  bool acceptedFile(const std::string& path) const {
    auto found = seen_.find(path);
    return found != seen_.end() && found->second == F;
  }

 private:
  std::map<std::string, Kind> seen_;
};

// Random small trees of names that sort differently in a walk and in plain byte order ("a",
// "a-", "a/"...), given in walk order, in walk order with one entry moved, and shuffled, with a
// few hostile entries mixed in.
TEST(EntryPathCheck, AgreesWithAPlainMapInEveryOrder) {
  std::mt19937 random(20270105);
  const std::vector<std::string> parts = {"a", "a-", "a.b", "b", "a0", "\xff", "a~"};
  for (int round = 0; round < 400; ++round) {
    std::vector<std::pair<std::string, Kind>> entries;
    std::vector<std::string> directories = {""};
    const int count = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      const std::string& parent = directories[random() % directories.size()];
      const std::string path =
          (parent.empty() ? "" : parent + "/") + parts[random() % parts.size()];
      const Kind kind = static_cast<Kind>(random() % 3);
      entries.emplace_back(kind == D && random() % 2 ? path + "/" : path, kind);
      if (kind == D) directories.push_back(path);
    }
    auto walk = entries;
    std::sort(walk.begin(), walk.end(), [](const auto& x, const auto& y) {
      std::string a = x.first, b = y.first;
      std::replace(a.begin(), a.end(), '/', '\1');
      std::replace(b.begin(), b.end(), '/', '\1');
      return a < b;
    });
    auto moved = walk;
    std::rotate(moved.begin(), moved.begin() + static_cast<long>(random() % moved.size()),
                moved.begin() + static_cast<long>(moved.size()));
    auto shuffled = entries;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const auto* order : {&walk, &moved, &shuffled}) {
      EntryPathCheck check;
      PlainCheck plain;
      for (const auto& [path, kind] : *order) {
        SCOPED_TRACE(path);
        ASSERT_EQ(check.accept(path, kind), plain.accept(path, kind)) << "round " << round;
      }
      for (const auto& [path, kind] : entries) {
        EXPECT_EQ(check.acceptedFile(path), plain.acceptedFile(path)) << path;
      }
    }
  }
}

}  // namespace
}  // namespace qelvarin
