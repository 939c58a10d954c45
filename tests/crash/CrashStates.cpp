/*
 * Works out which disk contents a power cut could leave at points of a recording, and can write
 * them out as real trees. The constructor settles, for each recorded change, whether it can show
 * and which sync first makes it durable. From that, explore() walks the prefixes of the recording,
 * addLosses() proposes sets of lost or torn changes, and build() replays what remains into
 * in-memory nodes. digest() hashes these nodes so that a state already seen is skipped, and
 * write() puts them on disk. The recording is held by reference, so it has to outlive the object.
 */
#include "CrashStates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace qelvarin::test {

// One file, directory or link as it stands after a replay. File bytes are not held here: data
// lists the changes to apply, which keeps build() and digest() cheap over many states, and
// contentOf() turns the list into bytes only when a state is written out. For a truncation the
// second number is the new size, not a count of bytes kept.
struct CrashStates::Node {
  unsigned mode = 0;
  FileTime time;
  std::vector<std::pair<std::size_t, std::uint64_t>> data;  // changes applied: index, bytes kept
  // Ordered by name, so digest() meets equal entries in the same order whichever changes put them
  // there.
  std::map<std::string, int> entries;
  std::string target;
  std::string attributes;  // user.* attributes, as Recording keeps them
};

namespace {

// Bounds the recursion of digest() and write(). At this depth digest() leaves out a directory's
// entries without a sign, while write() fails on a directory that lies any deeper.
constexpr int kMaxDepth = 64;

// The result depends on the order of the values mixed in, so callers have to feed fields in a
// fixed order.
std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  return hash * 0x100000001b3ULL;
}

// The length goes in after the characters, so the pair "ab", "c" and the pair "a", "bc" do not
// feed the same sequence of values.
std::uint64_t mix(std::uint64_t hash, const std::string& text) {
  for (unsigned char c : text) hash = mix(hash, c);
  return mix(hash, text.size());
}

// Turns "4142" into "AB". An odd last digit is ignored, and std::stoi throws on a pair that does
// not start as a number.
std::string unhexed(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

// Sets the user.* attributes kept as HEX(NAME)=HEX(VALUE) joined by ','.
bool setAttributes(const std::string& path, const std::string& attributes) {
  if (attributes == "-") return true;
  bool ok = true;
  for (std::size_t at = 0; at < attributes.size();) {
    std::size_t end = attributes.find(',', at);
    if (end == std::string::npos) end = attributes.size();
    const std::string item = attributes.substr(at, end - at);
    at = end + 1;
    const auto equals = item.find('=');
    // A malformed item ends the work at once, unlike an attribute the file system refuses, after
    // which the remaining ones are still tried.
    if (equals == std::string::npos) return false;
    const std::string name = unhexed(item.substr(0, equals));
    // An empty value is kept as "-", because an empty field could not be told from a missing one.
    const std::string value =
        item.substr(equals + 1) == "-" ? "" : unhexed(item.substr(equals + 1));
    ok = lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0 && ok;
  }
  return ok;
}

// Has to come last for a path, since adding entries or bytes afterwards would move the
// modification time again. A time that is not set leaves the one the file system gave.
bool setTimeAndMode(const std::string& path, const FileTime& time, unsigned mode, bool link) {
  timespec times[2] = {{time.seconds, time.nanoseconds}, {time.seconds, time.nanoseconds}};
  // chmod follows symbolic links, so for a link it would change the target, or fail on a dangling
  // one.
  if (!link && chmod(path.c_str(), mode) != 0) return false;
  return !time.set || utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

}  // namespace

CrashStates::CrashStates(const Recording& recording)
    : recording_(recording), names_(recording.nodeNames()) {
  const auto& ops = recording.ops;
  // Nodes that stand, or come to stand, under a name in a root.
  std::vector<bool> named(recording.nodes.size());
  for (std::size_t i = 0; i < named.size(); ++i) named[i] = recording.nodes[i].initial;
  for (const auto& root : recording.roots) named[static_cast<std::size_t>(root.second)] = true;
  // Goes in recorded order, so a directory that gains a name is marked before later entries made
  // in it are looked at. A mark is never taken back: a file that is unlinked later keeps its
  // changes relevant.
  for (const auto& op : ops) {
    if (op.isEntry() && named[static_cast<std::size_t>(op.entryDirectory())])
      named[static_cast<std::size_t>(op.node)] = true;
  }
  relevant_.resize(ops.size());
  // A second pass, because a file may be written before it gets a name: the writes to an unnamed
  // file that is linked in later count as well. A rename counts if either of its directories is
  // named, since leaving a named directory shows too.
  for (std::size_t j = 0; j < ops.size(); ++j) {
    const auto& op = ops[j];
    relevant_[j] =
        op.isSync() || (op.isEntry() ? named[static_cast<std::size_t>(op.entryDirectory())] ||
                                           (op.kind == RecordedOp::Rename &&
                                            named[static_cast<std::size_t>(op.parent)])
                                     : named[static_cast<std::size_t>(op.node)]);
  }
  // A symbolic link has no descriptor to sync: its mode and times are written with the directory
  // that holds it, as the entry that names it is.
  std::vector<int> linkParent(recording.nodes.size(), -1);
  for (std::size_t i = 0; i < recording.nodes.size(); ++i) {
    for (const auto& entry : recording.nodes[i].entries) {
      if (recording.nodes[static_cast<std::size_t>(entry.second)].kind == 'l')
        linkParent[static_cast<std::size_t>(entry.second)] = static_cast<int>(i);
    }
  }
  // linkParent is updated while the changes are walked, so a chmod or utimes on a link is charged
  // to the directory that holds it at that moment, not to the one it ends up in. A link that has
  // no directory yet gives -1, which covers() has to allow for.
  subject_.resize(ops.size());
  for (std::size_t j = 0; j < ops.size(); ++j) {
    const auto& op = ops[j];
    subject_[j] = op.isEntry() ? op.entryDirectory() : op.node;
    if (op.node < 0 || recording.nodes[static_cast<std::size_t>(op.node)].kind != 'l') continue;
    if (op.isEntry()) linkParent[static_cast<std::size_t>(op.node)] = op.entryDirectory();
    if (op.kind == RecordedOp::Chmod || op.kind == RecordedOp::Utimes ||
        op.kind == RecordedOp::Attributes)
      subject_[j] = linkParent[static_cast<std::size_t>(op.node)];
  }
  // ops.size() stands for "never covered". It is at least as large as any prefix, so the test in
  // addLosses() needs no special case for it.
  coveredAt_.assign(ops.size(), ops.size());
  for (std::size_t s = 0; s < ops.size(); ++s) {
    if (!ops[s].isSync()) continue;
    // Syncs are taken in order and the first match stays. Only changes before the sync are tried:
    // a later write to the same file is not made durable by it.
    for (std::size_t j = 0; j < s; ++j) {
      if (coveredAt_[j] == ops.size() && !ops[j].isSync() && covers(ops[s], ops[j], subject_[j]))
        coveredAt_[j] = s;
    }
  }
}

// The question is only whether this kind of sync reaches the change; the caller sees to it that
// the change came before the sync.
bool CrashStates::covers(const RecordedOp& sync, const RecordedOp& op, int subject) const {
  switch (sync.kind) {
    case RecordedOp::Sync:
      return true;
    case RecordedOp::Syncfs:
      return subject >= 0 &&
             recording_.nodes[static_cast<std::size_t>(subject)].device == sync.device;
    case RecordedOp::Fdatasync:
      // A directory's data are its entries (SQLite syncs the journal's directory this way).
      return (op.isData() && op.node == sync.node) ||
             (op.isEntry() && op.entryDirectory() == sync.node);
    // For a file the subject is the file itself, for an entry its directory, so one comparison
    // serves both. Syncing a new file therefore does not cover its name.
    case RecordedOp::Fsync:
      return subject == sync.node;
    default:
      return false;
  }
}

std::vector<CrashStates::Node> CrashStates::build(const State& state) const {
  std::vector<Node> nodes(recording_.nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& base = recording_.nodes[i];
    nodes[i].mode = base.mode;
    nodes[i].time = base.time;
    nodes[i].attributes = base.attributes;
    for (const auto& [name, child] : base.entries) nodes[i].entries[name] = child;
    if (base.kind == 'l') nodes[i].target = recording_.data.substr(base.dataOffset, base.length);
  }
  std::vector<bool> dropped(state.prefix);
  for (std::size_t j : state.dropped) dropped[j] = true;
  for (std::size_t j = 0; j < state.prefix; ++j) {
    const RecordedOp& op = recording_.ops[j];
    if (!relevant_[j] || dropped[j] || op.isSync()) continue;
    auto at = [&](int n) -> Node& { return nodes[static_cast<std::size_t>(n)]; };
    // Erases the name only while it still stands for the node the change was about. Say "file"
    // names node 1 and a rename of node 2 over it is lost: a later unlink of node 2 as "file" then
    // leaves node 1 in place.
    auto removeEntry = [&](int parent, const std::string& name) {
      auto& entries = at(parent).entries;
      auto found = entries.find(name);
      if (found != entries.end() && found->second == op.node) entries.erase(found);
    };
    switch (op.kind) {
      case RecordedOp::Create:
      case RecordedOp::Mkdir:
      case RecordedOp::Symlink:
        at(op.node).mode = op.mode;
        at(op.node).time = op.time;
        at(op.node).target = op.target;
        at(op.parent).entries[op.name] = op.node;
        at(op.parent).time = op.parentTime;
        break;
      case RecordedOp::Tmpfile:
        at(op.node).mode = op.mode;
        break;
      case RecordedOp::Link:
        at(op.parent).entries[op.name] = op.node;
        at(op.parent).time = op.parentTime;
        break;
      case RecordedOp::Rename:
        // The new name is set even if the change that created the node was dropped, so a rename
        // can outlive what it names. When both directories are the same one, the destination's
        // time is written last and stands.
        removeEntry(op.parent, op.name);
        at(op.parent).time = op.parentTime;
        at(op.toParent).entries[op.toName] = op.node;
        at(op.toParent).time = op.toParentTime;
        break;
      case RecordedOp::Unlink:
      case RecordedOp::Rmdir:
        removeEntry(op.parent, op.name);
        at(op.parent).time = op.parentTime;
        break;
      case RecordedOp::Write: {
        auto torn = state.torn.find(j);
        // A torn write still counts as applied, with the shorter byte count in place of its full
        // length.
        at(op.node).data.push_back({j, torn == state.torn.end() ? op.length : torn->second});
        at(op.node).time = op.time;
        break;
      }
      case RecordedOp::Truncate:
        at(op.node).data.push_back({j, op.length});
        at(op.node).time = op.time;
        break;
      case RecordedOp::Chmod:
        at(op.node).mode = op.mode;
        break;
      case RecordedOp::Utimes:
        at(op.node).time = op.time;
        break;
      case RecordedOp::Attributes:
        at(op.node).attributes = op.attributes;
        break;
      default:
        break;
    }
  }
  return nodes;
}

// Hashes what a node would show, going down through directories. File contents enter as the list
// of changes applied, not as bytes, so two histories that happen to give equal bytes count as
// different: that costs an extra visit but merges nothing wrongly.
std::uint64_t CrashStates::digest(const std::vector<Node>& nodes, int node, int depth) const {
  const Node& n = nodes[static_cast<std::size_t>(node)];
  const auto& base = recording_.nodes[static_cast<std::size_t>(node)];
  std::uint64_t hash = mix(0xcbf29ce484222325ULL, static_cast<std::uint64_t>(base.kind));
  hash = mix(mix(mix(hash, n.mode), static_cast<std::uint64_t>(n.time.seconds)),
             static_cast<std::uint64_t>(n.time.nanoseconds));
  hash = mix(hash, n.attributes);
  if (base.kind == 'f') {
    // A file from the start of the recording has contents of its own, so its index goes in; files
    // made later all begin empty and share 0.
    hash = mix(hash, base.initial ? static_cast<std::uint64_t>(node) + 1 : 0);
    for (const auto& [op, kept] : n.data) hash = mix(mix(hash, op), kept);
  } else if (base.kind == 'l') {
    hash = mix(hash, n.target);
  } else if (base.kind == 'd' && depth < kMaxDepth) {
    for (const auto& [name, child] : n.entries)
      hash = mix(mix(hash, name), digest(nodes, child, depth + 1));
  }
  return hash;
}

std::string CrashStates::contentOf(const Node& node, int index) const {
  const auto& base = recording_.nodes[static_cast<std::size_t>(index)];
  std::string bytes = base.initial ? recording_.data.substr(base.dataOffset, base.length) : "";
  for (const auto& [j, kept] : node.data) {
    const RecordedOp& op = recording_.ops[j];
    if (op.kind == RecordedOp::Truncate) {
      bytes.resize(op.length);
      continue;
    }
    // A write beyond the current end first fills the gap with zeros. If the first of two 4096-byte
    // appends is lost and the second stays, the file has 8192 bytes, the first 4096 of them zero.
    if (bytes.size() < op.offset + kept) bytes.resize(op.offset + kept);
    bytes.replace(op.offset, kept, recording_.data, op.dataOffset, kept);
  }
  return bytes;
}

// Builds a node and what lies below it. A failure is remembered but siblings are still written, so
// a false result can leave a partial tree at path.
bool CrashStates::write(const std::vector<Node>& nodes, int node, const std::string& path,
                        int depth) const {
  const Node& n = nodes[static_cast<std::size_t>(node)];
  switch (recording_.nodes[static_cast<std::size_t>(node)].kind) {
    case 'd': {
      // Made writable for the owner whatever the recorded mode says, since a read-only directory
      // could not be filled; the real mode follows once the children are there.
      if (depth > kMaxDepth || mkdir(path.c_str(), 0700) != 0) return false;
      bool ok = true;
      for (const auto& [name, child] : n.entries)
        ok = write(nodes, child, path + "/" + name, depth + 1) && ok;
      ok = setAttributes(path, n.attributes) && ok;
      return setTimeAndMode(path, n.time, n.mode, false) && ok;
    }
    case 'f': {
      const std::string bytes = contentOf(n, node);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      ok = close(fd) == 0 && ok;
      // Attributes go on before the final mode, because setting user.* attributes needs write
      // permission on the file.
      ok = setAttributes(path, n.attributes) && ok;
      return setTimeAndMode(path, n.time, n.mode, false) && ok;
    }
    case 'l':
      return symlink(n.target.c_str(), path.c_str()) == 0 && setTimeAndMode(path, n.time, 0, true);
    default:
      return true;
  }
}

bool CrashStates::materialise(const State& state, int rootIndex, const std::string& path) const {
  return write(build(state), recording_.roots[static_cast<std::size_t>(rootIndex)].second, path, 0);
}

std::map<std::string, std::uint64_t> CrashStates::rootEntries(const State& state,
                                                              int rootIndex) const {
  auto nodes = build(state);
  std::map<std::string, std::uint64_t> entries;
  const int root = recording_.roots[static_cast<std::size_t>(rootIndex)].second;
  for (const auto& [name, child] : nodes[static_cast<std::size_t>(root)].entries)
    entries[name] = digest(nodes, child, 1);
  return entries;
}

bool CrashStates::materialiseEntry(const State& state, int rootIndex, const std::string& name,
                                   const std::string& path) const {
  auto nodes = build(state);
  const int root = recording_.roots[static_cast<std::size_t>(rootIndex)].second;
  const auto& entries = nodes[static_cast<std::size_t>(root)].entries;
  auto found = entries.find(name);
  return found != entries.end() && write(nodes, found->second, path, 1);
}

void CrashStates::addLosses(std::size_t prefix, Depth depth,
                            const std::function<void(State)>& add) const {
  const auto& ops = recording_.ops;
  std::vector<std::size_t> uncovered;
  for (std::size_t j = 0; j < prefix; ++j) {
    // A sync at index s has finished only in prefixes longer than s. If the sync at index 3 covers
    // change 2, that change can still be lost at prefix 3 but no longer at prefix 4.
    if (relevant_[j] && !ops[j].isSync() && coveredAt_[j] >= prefix) uncovered.push_back(j);
  }
  if (uncovered.empty()) return;
  // Writes longer than a block torn at block boundaries of the file: the first, the middle and
  // the last boundary inside the write.
  for (std::size_t u : uncovered) {
    const RecordedOp& op = ops[u];
    if (op.kind != RecordedOp::Write || op.length <= kBlock) continue;
    // A write of 20000 bytes at offset 1000 has its first boundary at 4096, its last at 20480 and
    // the middle one at 12288, so it is torn after 3096, 11288 or 19480 bytes. The - 1 below keeps
    // a boundary that is the very end of the write from counting as a tear. The set drops
    // boundaries that coincide in shorter writes.
    const std::uint64_t first = (op.offset / kBlock + 1) * kBlock;
    const std::uint64_t last = ((op.offset + op.length - 1) / kBlock) * kBlock;
    if (first > last) continue;
    const std::uint64_t middle = first + ((last - first) / kBlock / 2) * kBlock;
    for (std::uint64_t cut : std::set<std::uint64_t>{first, middle, last})
      add({prefix, {}, {{u, cut - op.offset}}});
  }
  // Each bit of mask stands for one uncovered change: mask 5 drops the first and the third. Mask 0
  // is left out because explore() has already considered the prefix without losses. With five
  // changes this gives 31 states, which include any the steps below could add, hence the return.
  if (uncovered.size() <= kAllSubsets) {
    for (std::size_t mask = 1; mask < (std::size_t{1} << uncovered.size()); ++mask) {
      State state{prefix, {}, {}};
      for (std::size_t b = 0; b < uncovered.size(); ++b)
        if (mask & (std::size_t{1} << b)) state.dropped.push_back(uncovered[b]);
      add(state);
    }
    return;
  }
  for (std::size_t j : uncovered) add({prefix, {j}, {}});
  // The full exploration also loses every pair.
  if (depth == Depth::Full && uncovered.size() <= kAllPairs) {
    for (std::size_t a = 0; a < uncovered.size(); ++a)
      for (std::size_t b = a + 1; b < uncovered.size(); ++b)
        add({prefix, {uncovered[a], uncovered[b]}, {}});
  }
  for (std::size_t from = 0; from < uncovered.size(); ++from)
    add({prefix, {uncovered.begin() + static_cast<long>(from), uncovered.end()}, {}});
  // A rename or link that stays while what it names, or what lies below it, did not reach the
  // disk.
  const auto full = build({prefix, {}, {}});
  for (std::size_t r = 0; r < prefix; ++r) {
    const RecordedOp& op = ops[r];
    if (!relevant_[r] || (op.kind != RecordedOp::Rename && op.kind != RecordedOp::Link)) continue;
    // Collects the node and all that is reachable from it in the tree without losses. insert()
    // reports whether a node is new, so one with several names is followed once.
    std::set<int> below{op.node};
    std::vector<int> pending{op.node};
    while (!pending.empty()) {
      int n = pending.back();
      pending.pop_back();
      for (const auto& entry : full[static_cast<std::size_t>(n)].entries)
        if (below.insert(entry.second).second) pending.push_back(entry.second);
    }
    // The first state loses only file data below the name, the second also modes, times and
    // entries there. The rename itself may already be covered by a sync; what matters is that it
    // stays while uncovered changes go.
    State data{prefix, {}, {}};
    State everything{prefix, {}, {}};
    for (std::size_t u : uncovered) {
      if (u == r) continue;
      const RecordedOp& lost = ops[u];
      const bool inside =
          below.count(lost.node) > 0 || (lost.isEntry() && below.count(lost.entryDirectory()) > 0);
      if (lost.isData() && below.count(lost.node)) data.dropped.push_back(u);
      if (inside) everything.dropped.push_back(u);
    }
    if (!data.dropped.empty()) add(data);
    // Whatever is in data is in everything too, so equal sizes mean the same state.
    if (everything.dropped.size() > data.dropped.size()) add(everything);
  }
}

std::size_t CrashStates::explore(Depth depth,
                                 const std::function<void(const State&)>& visit) const {
  std::set<std::uint64_t> seen;
  std::size_t visited = 0;
  auto consider = [&](State state) {
    auto nodes = build(state);
    // The states of the complete recording are checked against what the operation reported too.
    std::uint64_t hash = state.prefix == recording_.ops.size() ? 1 : 0;
    for (const auto& root : recording_.roots) hash = mix(hash, digest(nodes, root.second, 0));
    if (!seen.insert(hash).second) return;
    ++visited;
    visit(state);
  };
  const auto& ops = recording_.ops;
  for (std::size_t k = 0; k <= ops.size(); ++k) {
    // Just before a sync the most changes are open to loss, so such a point is kept even if the
    // last change cannot show. The end of the recording counts the same way.
    const bool boundary = k == ops.size() || ops[k].isSync();
    if (k > 0 && !relevant_[k - 1] && !boundary) continue;
    consider({k, {}, {}});
    if (depth == Depth::Full || boundary) addLosses(k, depth, consider);
  }
  return visited;
}

// A state holds only indices into the recording, so it needs the explorer it came from to be put
// into words.
std::string CrashStates::State::describe(const CrashStates& states) const {
  const auto& ops = states.recording().ops;
  std::string text =
      "after " + std::to_string(prefix) + " of " + std::to_string(ops.size()) + " changes";
  if (prefix > 0) text += " (last: " + ops[prefix - 1].describe(states.names_) + ")";
  for (std::size_t j : dropped) text += "\n    lost: " + ops[j].describe(states.names_);
  for (const auto& [j, kept] : torn)
    text +=
        "\n    torn after " + std::to_string(kept) + " bytes: " + ops[j].describe(states.names_);
  return text;
}

}  // namespace qelvarin::test
