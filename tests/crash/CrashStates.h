#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Recording.h"

namespace qelvarin::test {

// What a file system may hold after a power cut during a recording, on POSIX terms: every change
// that a completed sync covers is there; any of the others may be missing. A sync covers:
//   fsync(file)        its writes, truncations, mode, times and user.* attributes;
//   fdatasync(file)    its writes and truncations; of a directory, its entries;
//   fsync(directory)   the entries made, linked, removed or renamed into it, its mode, times and
//                      attributes, and the mode and times of the symbolic links in it (a link
//                      has no descriptor to sync);
//   syncfs             everything before it on that file system; sync everything.
// A rename is one change, made durable by the directory it enters. A change to a file without a
// name that never gets one (the working archives) cannot show after a crash and is left out.
class CrashStates {
 public:
  // One crash state: the first `prefix` changes happened, `dropped` of them (indices) did not
  // reach the disk, and the writes in `torn` reached it only up to the given byte count.
  struct State {
    std::size_t prefix = 0;
    std::vector<std::size_t> dropped;
    std::map<std::size_t, std::uint64_t> torn;
    std::string describe(const CrashStates& states) const;
  };
  enum class Depth {
    // Every prefix without losses, and at every point just before a sync (where the most is
    // uncovered) the full set of losses below.
    Sample,
    // The losses below after every change, and every pair of uncovered changes lost together
    // (up to kAllPairs uncovered).
    Full,
  };

  explicit CrashStates(const Recording& recording);

  // Calls visit for each state (duplicates, by content, skipped); returns how many were visited.
  // The losses explored at a point: all subsets of the uncovered changes when there are at most
  // kAllSubsets, otherwise each one dropped alone, each uncovered suffix dropped, the data of a
  // renamed or linked file (or of everything below a renamed directory) dropped while the rename
  // stays, and appends torn at block boundaries.
  std::size_t explore(Depth depth, const std::function<void(const State&)>& visit) const;

  // The tree of a root in a state: materialised below path, which must not exist yet.
  bool materialise(const State& state, int rootIndex, const std::string& path) const;
  // Names in a root directory with a digest of what each holds (content, modes, times).
  std::map<std::string, std::uint64_t> rootEntries(const State& state, int rootIndex) const;
  // Materialises one entry of a root (a name from rootEntries) at path.
  bool materialiseEntry(const State& state, int rootIndex, const std::string& name,
                        const std::string& path) const;

  const Recording& recording() const { return recording_; }
  bool relevant(std::size_t op) const { return relevant_[op]; }
  // The first sync that covers each change; ops.size() when none does.
  const std::vector<std::size_t>& coveredAt() const { return coveredAt_; }

  static constexpr std::size_t kAllSubsets = 5;
  static constexpr std::size_t kAllPairs = 200;
  static constexpr std::uint64_t kBlock = 4096;

 private:
  struct Node;
  std::vector<Node> build(const State& state) const;
  std::uint64_t digest(const std::vector<Node>& nodes, int node, int depth) const;
  bool write(const std::vector<Node>& nodes, int node, const std::string& path, int depth) const;
  std::string contentOf(const Node& node, int index) const;
  void addLosses(std::size_t prefix, Depth depth, const std::function<void(State)>& add) const;
  // subject: the node whose sync covers op (an entry's directory, a link's directory).
  bool covers(const RecordedOp& sync, const RecordedOp& op, int subject) const;

  const Recording& recording_;
  std::vector<bool> relevant_;
  std::vector<std::size_t> coveredAt_;
  std::vector<int> subject_;
  std::vector<std::string> names_;
};

}  // namespace qelvarin::test
