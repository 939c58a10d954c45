/*
 * Parses the log of recorded file-system changes, with its .data companion, into a Recording, and
 * turns nodes and changes into readable text. read() takes one line at a time and passes the inode
 * ids it meets through node(), which hands out dense indexes; roots, entries and ops refer to
 * nodes by those indexes. nodeNames() walks the initial tree and then the ops to label each index.
 * describe() looks its nodes up in such a list, so the list and the op must come from the same
 * Recording.
 */
#include "Recording.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace qelvarin::test {
namespace {

// Pairs of hex digits become bytes, so "2f61" gives "/a"; a name with blanks thus stays one word
// of the log. A lone "-" is the empty string, which could not be a word of its own. A last odd
// digit is dropped, and stoi throws on a pair such as "zz".
std::string unhex(const std::string& text) {
  if (text == "-") return {};
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

// The digits after the dot are a whole number of nanoseconds, not a decimal fraction: "12.5" gives
// 12 s and 5 ns. Without a dot the whole text is the seconds. set tells a time that was given from
// a default FileTime.
FileTime timeOf(const std::string& text) {
  FileTime time;
  auto dot = text.find('.');
  time.seconds = std::atoll(text.substr(0, dot).c_str());
  time.nanoseconds = dot == std::string::npos ? 0 : std::atol(text.substr(dot + 1).c_str());
  time.set = true;
  return time;
}

// Text with no number at its start gives 0 rather than an error.
std::uint64_t number(const std::string& text) {
  return std::strtoull(text.c_str(), nullptr, 10);
}

// read() refuses an op whose word is not a key here. A new Kind needs an entry here, and also a
// count in read() and a name in describe(), both at its enum position.
const std::map<std::string, RecordedOp::Kind> kKinds = {{"create", RecordedOp::Create},
                                                        {"tmpfile", RecordedOp::Tmpfile},
                                                        {"mkdir", RecordedOp::Mkdir},
                                                        {"symlink", RecordedOp::Symlink},
                                                        {"link", RecordedOp::Link},
                                                        {"rename", RecordedOp::Rename},
                                                        {"unlink", RecordedOp::Unlink},
                                                        {"rmdir", RecordedOp::Rmdir},
                                                        {"write", RecordedOp::Write},
                                                        {"truncate", RecordedOp::Truncate},
                                                        {"chmod", RecordedOp::Chmod},
                                                        {"utimes", RecordedOp::Utimes},
                                                        {"attributes", RecordedOp::Attributes},
                                                        {"fsync", RecordedOp::Fsync},
                                                        {"fdatasync", RecordedOp::Fdatasync},
                                                        {"syncfs", RecordedOp::Syncfs},
                                                        {"sync", RecordedOp::Sync}};

}  // namespace

// Adds an empty node on first sight, so a line may refer to an inode before that inode's own line
// comes. ids[i] and nodes[i] describe the same inode and must grow together. The push_back can
// move the nodes, so a Node reference taken before this call must not be used after it.
int Recording::node(const std::string& id) {
  auto found = byId.find(id);
  if (found != byId.end()) return found->second;
  const int index = static_cast<int>(ids.size());
  ids.push_back(id);
  nodes.push_back({});
  // The device is the part before the first colon: "2049:17:3" gives 2049.
  nodes.back().device = number(id.substr(0, id.find(':')));
  byId[id] = index;
  return index;
}

// Fills the recording line by line; lines with another first word than those below are skipped. A
// line with too few words, or an op of unknown kind, ends the reading with nullopt and the line in
// error.
std::optional<Recording> Recording::read(const std::string& logPath, std::string& error) {
  Recording recording;
  {
    std::ifstream data(logPath + ".data", std::ios::binary);
    std::stringstream bytes;
    bytes << data.rdbuf();
    recording.data = bytes.str();
  }
  std::ifstream log(logPath);
  if (!log) {
    error = "no log at " + logPath;
    return std::nullopt;
  }
  std::string text;
  while (std::getline(log, text)) {
    std::istringstream in(text);
    std::vector<std::string> f;
    for (std::string word; in >> word;) f.push_back(word);
    if (f.empty()) continue;
    // Guards the fixed indexes into f: need(4) must hold before f[3] is read.
    auto need = [&](std::size_t count) {
      if (f.size() >= count) return true;
      error = "short line: " + text;
      return false;
    };
    if (f[0] == "root") {
      if (!need(4)) return std::nullopt;
      recording.roots.push_back({unhex(f[3]), recording.node(f[2])});
    } else if (f[0] == "node") {
      if (!need(7)) return std::nullopt;
      Node& node = recording.nodes[static_cast<std::size_t>(recording.node(f[1]))];
      node.kind = f[2][0];
      node.initial = true;
      node.mode = static_cast<unsigned>(number(f[3]));
      node.time = timeOf(f[4]);
      node.dataOffset = number(f[5]);
      node.length = number(f[6]);
    } else if (f[0] == "attributes") {
      if (!need(3)) return std::nullopt;
      recording.nodes[static_cast<std::size_t>(recording.node(f[1]))].attributes = f[2];
    } else if (f[0] == "entry") {
      if (!need(4)) return std::nullopt;
      // Both ids are resolved before nodes is indexed, since either call may enlarge it.
      const int parent = recording.node(f[1]);
      const int child = recording.node(f[3]);
      recording.nodes[static_cast<std::size_t>(parent)].entries.push_back({unhex(f[2]), child});
    } else if (f[0] == "op") {
      // The || keeps f[4] from being read on a short line; such a line gets the message below too,
      // in place of the one from need().
      if (!need(5) || !kKinds.count(f[4])) {
        error = "unknown change: " + text;
        return std::nullopt;
      }
      RecordedOp op;
      op.step = std::atoll(f[2].c_str());
      op.action = unhex(f[3]);
      op.kind = kKinds.at(f[4]);
      const std::vector<std::string> a(f.begin() + 5, f.end());
      // Indexed by Kind in enum order: how many operands each kind reads below, such as 7 for
      // Rename, whose last is a[6]. If the enum is reordered without this table, a short line can
      // pass and be read past its end.
      const std::size_t counts[] = {6, 2, 6, 6, 4, 7, 4, 4, 5, 3, 2, 2, 2, 1, 1, 1, 0};
      if (a.size() < counts[op.kind]) {
        error = "short change: " + text;
        return std::nullopt;
      }
      // Fills in the kind while it is still '?'; one given by a node line or an earlier op stays.
      auto made = [&](int node, char kind) {
        op.node = node;
        auto& n = recording.nodes[static_cast<std::size_t>(node)];
        if (n.kind == '?') n.kind = kind;
      };
      switch (op.kind) {
        case RecordedOp::Create:
        case RecordedOp::Mkdir:
        case RecordedOp::Symlink:
          op.parent = recording.node(a[0]);
          op.name = unhex(a[1]);
          made(recording.node(a[2]), op.kind == RecordedOp::Create  ? 'f'
                                     : op.kind == RecordedOp::Mkdir ? 'd'
                                                                    : 'l');
          // A symlink has its target in a[3], where the other two have the mode, so its mode is
          // fixed here; the times stay in a[4] and a[5] for all three.
          if (op.kind == RecordedOp::Symlink) {
            op.target = unhex(a[3]);
            op.mode = 0777;
          } else {
            op.mode = static_cast<unsigned>(number(a[3]));
          }
          op.time = timeOf(a[4]);
          op.parentTime = timeOf(a[5]);
          break;
        case RecordedOp::Tmpfile:
          made(recording.node(a[0]), 'f');
          op.mode = static_cast<unsigned>(number(a[1]));
          break;
        case RecordedOp::Link:
        case RecordedOp::Unlink:
        case RecordedOp::Rmdir:
          op.parent = recording.node(a[0]);
          op.name = unhex(a[1]);
          op.node = recording.node(a[2]);
          op.parentTime = timeOf(a[3]);
          break;
        case RecordedOp::Rename:
          op.parent = recording.node(a[0]);
          op.name = unhex(a[1]);
          op.toParent = recording.node(a[2]);
          op.toName = unhex(a[3]);
          op.node = recording.node(a[4]);
          op.parentTime = timeOf(a[5]);
          op.toParentTime = timeOf(a[6]);
          break;
        case RecordedOp::Write:
          op.node = recording.node(a[0]);
          op.offset = number(a[1]);
          op.dataOffset = number(a[2]);
          op.length = number(a[3]);
          op.time = timeOf(a[4]);
          break;
        case RecordedOp::Truncate:
          op.node = recording.node(a[0]);
          op.length = number(a[1]);
          op.time = timeOf(a[2]);
          break;
        case RecordedOp::Chmod:
          op.node = recording.node(a[0]);
          op.mode = static_cast<unsigned>(number(a[1]));
          break;
        case RecordedOp::Utimes:
          op.node = recording.node(a[0]);
          op.time = timeOf(a[1]);
          break;
        case RecordedOp::Attributes:
          op.node = recording.node(a[0]);
          op.attributes = a[1];
          break;
        case RecordedOp::Fsync:
        case RecordedOp::Fdatasync:
          op.node = recording.node(a[0]);
          break;
        case RecordedOp::Syncfs:
          op.device = number(a[0]);
          break;
        case RecordedOp::Sync:
          break;
      }
      recording.ops.push_back(op);
    }
  }
  if (recording.roots.empty()) {
    error = "no roots in " + logPath;
    return std::nullopt;
  }
  return recording;
}

// Initial paths come first, then names from the ops, then the bracketed id for what is left. Among
// ops the first name stays: a file created as a.tmp in root 0 and renamed to a is still "<root
// 0>/a.tmp".
std::vector<std::string> Recording::nodeNames() const {
  std::vector<std::string> names(ids.size());
  // Each visit overwrites, so a file with two initial links keeps the path visited last.
  std::function<void(int, const std::string&)> name = [&](int node, const std::string& path) {
    names[static_cast<std::size_t>(node)] = path;
    for (const auto& [entry, child] : nodes[static_cast<std::size_t>(node)].entries)
      name(child, path + "/" + entry);
  };
  for (std::size_t i = 0; i < roots.size(); ++i)
    name(roots[i].second, "<root " + std::to_string(i) + ">");
  for (const auto& op : ops) {
    if (op.node < 0 || !names[static_cast<std::size_t>(op.node)].empty()) continue;
    if (op.kind == RecordedOp::Tmpfile) {
      names[static_cast<std::size_t>(op.node)] =
          "(unnamed " + ids[static_cast<std::size_t>(op.node)] + ")";
    } else if (op.isEntry()) {
      // A node first met in a rename is named by its destination; a parent without a name so far
      // shows as "?".
      const int parent = op.kind == RecordedOp::Rename ? op.toParent : op.parent;
      const std::string& where = names[static_cast<std::size_t>(parent)];
      names[static_cast<std::size_t>(op.node)] =
          (where.empty() ? "?" : where) + "/" +
          (op.kind == RecordedOp::Rename ? op.toName : op.name);
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].empty()) names[i] = "(" + ids[i] + ")";
  return names;
}

// Gives text such as "write <root 0>/a @0 +512 (step 3 seal)" for 512 bytes at offset 0. kNames is
// indexed by kind, so it must follow the enum order.
std::string RecordedOp::describe(const std::vector<std::string>& names) const {
  static const char* kNames[] = {"create", "tmpfile", "mkdir",      "symlink", "link",
                                 "rename", "unlink",  "rmdir",      "write",   "truncate",
                                 "chmod",  "utimes",  "attributes", "fsync",   "fdatasync",
                                 "syncfs", "sync"};
  auto named = [&](int n) { return n < 0 ? std::string("?") : names[static_cast<std::size_t>(n)]; };
  std::string text = std::string(kNames[kind]) + " ";
  switch (kind) {
    case Rename:
      text += named(parent) + "/" + name + " -> " + named(toParent) + "/" + toName;
      break;
    case Create:
    case Mkdir:
    case Symlink:
    case Link:
    case Unlink:
    case Rmdir:
      text += named(parent) + "/" + name;
      break;
    case Write:
      text += named(node) + " @" + std::to_string(offset) + " +" + std::to_string(length);
      break;
    case Truncate:
      text += named(node) + " to " + std::to_string(length);
      break;
    case Syncfs:
      text += "device " + std::to_string(device);
      break;
    case Sync:
      break;
    default:
      text += named(node);
  }
  return text + " (step " + std::to_string(step) + " " + action + ")";
}

}  // namespace qelvarin::test
