#include "platform/Association.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/FileSystem.h"
#include "resources/EmbeddedResources.h"

extern char** environ;

namespace qelvarin {

namespace {

// A desktop-entry string value: backslash, newline, tab and carriage return are escaped.
std::string entryValue(const std::string& text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '\\':
        result += "\\\\";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\r':
        result += "\\r";
        break;
      default:
        result += c;
    }
  }
  return result;
}

// Whether the path is UTF-8 without control characters (C0, DEL, C1): a desktop file holds UTF-8,
// and a line break or tab would not survive every reader of it.
bool writableInEntry(const std::string& path) {
  std::size_t i = 0;
  while (i < path.size()) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == 0x7f) return false;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    int length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
    if (length == 0 || byte > 0xf4 || i + length > path.size()) return false;
    std::uint32_t code = byte & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(path[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates, beyond Unicode, and the C1 controls.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff) || (code >= 0x80 && code <= 0x9f)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Characters that no launcher treats specially outside quotes (the reserved ones of the desktop
// entry rules, '%', and whatever a shell would glob or split on are not among them).
bool bare(const std::string& path) {
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9')) {
      continue;
    }
    if (std::string_view("/._+,@=:-").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// One double-quoted Exec argument: inside the quotes '"', '`', '$' and '\' take a backslash; with
// `percentDoubled`, '%' is written "%%", which launchers undo as they expand the field codes.
std::string quotedArgument(const std::string& text, bool percentDoubled) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%' && percentDoubled) quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// The association's files name nothing private: they are readable by all, like any installed
// one. Missing data directories are made owner-only, as the XDG base directory rules ask.
constexpr unsigned kPublicFileMode = 0644;

bool writeInto(const std::string& path, std::string_view content) {
  if (!fs::makeDirectories(fs::parentDirectory(path))) return false;
  return fs::writeWholeFileAtomically(path, content, kPublicFileMode);
}

std::string_view lcwIconPng(int size) {
  switch (size) {
    case 16:
      return lcwIconPng16();
    case 32:
      return lcwIconPng32();
    default:
      return lcwIconPng48();
  }
}

// The tools come from fixed system directories, never from a PATH entry that someone else could
// have put first.
std::string installedTool(const char* name) {
  for (const char* directory : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string path = std::string(directory) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

constexpr std::chrono::seconds kToolTimeLimit{5};

void updateDesktopDatabases() {
  const std::string data = xdgDataHome();
  if (std::string tool = installedTool("update-mime-database"); !tool.empty()) {
    runWithTimeLimit(tool, {data + "/mime"}, kToolTimeLimit);
  }
  if (std::string tool = installedTool("update-desktop-database"); !tool.empty()) {
    runWithTimeLimit(tool, {data + "/applications"}, kToolTimeLimit);
  }
}

}  // namespace

std::string xdgDataHome() {
  const char* configured = std::getenv("XDG_DATA_HOME");
  // XDG base directories ignore a relative value.
  if (configured != nullptr && configured[0] == '/') return configured;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share";
}

std::string lcwMimePackagePath() {
  return xdgDataHome() + "/mime/packages/qelvarin-lcw.xml";
}

std::string lcwDesktopEntryPath() {
  return xdgDataHome() + "/applications/qelvarin-lcw.desktop";
}

std::string lcwIconPath(int size) {
  const std::string square = std::to_string(size) + "x" + std::to_string(size);
  return xdgDataHome() + "/icons/hicolor/" + square + "/mimetypes/" + kLcwIconName + ".png";
}

std::string runningProgramPath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return path.string();
}

std::string lcwMimePackage() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"") +
         kLcwMimeType +
         "\">\n"
         "    <comment>Qelvarin encrypted folder</comment>\n"
         "    <comment xml:lang=\"zh_CN\">加密文件夹</comment>\n"
         "    <icon name=\"" +
         kLcwIconName +
         "\"/>\n"
         "    <generic-icon name=\"package-x-generic\"/>\n"
         "    <glob pattern=\"*.lcw\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

std::string windowProgramIn(const std::string& directory) {
  if (directory.empty()) return {};
  const std::string path = directory + "/" + kWindowProgramName;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  if (::access(path.c_str(), X_OK) != 0) return {};
  return path;
}

std::string lcwExecValue(const std::string& programPath) {
  if (programPath.empty() || !writableInEntry(programPath)) return {};
  std::string command;
  if (bare(programPath)) {
    command = programPath;
  } else if (programPath.find('%') == std::string::npos) {
    command = quotedArgument(programPath, false);
  } else {
    // sh runs its $0, the program, with the file: neither is parsed again.
    command = "/bin/sh -c " + quotedArgument("exec \"$0\" \"$@\"", false) + " " +
              quotedArgument(programPath, true);
  }
  // The value is a string as well: its backslashes are escaped once more.
  return entryValue(command + " %f");
}

std::string lcwDesktopEntry(const std::string& programPath) {
  const std::string exec = lcwExecValue(programPath);
  if (exec.empty()) return {};
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Qelvarin\n"
             "Exec=") +
         exec + "\n" + "Icon=" + kLcwIconName + "\n" + "MimeType=" + kLcwMimeType + ";\n" +
         "NoDisplay=true\n"
         "Terminal=false\n";
}

AssociationResult writeLcwAssociation(const std::string& windowProgram) {
  bool written = writeInto(lcwMimePackagePath(), lcwMimePackage());
  for (int size : kLcwIconSizes)
    written = writeInto(lcwIconPath(size), lcwIconPng(size)) && written;
  AssociationResult result = AssociationResult::Written;
  if (windowProgram.empty()) {
    result = AssociationResult::EntryLeftAlone;
  } else if (const std::string entry = lcwDesktopEntry(windowProgram); entry.empty()) {
    result = AssociationResult::ProgramPathUnusable;
  } else {
    written = writeInto(lcwDesktopEntryPath(), entry) && written;
  }
  updateDesktopDatabases();
  return written ? result : AssociationResult::Failed;
}

bool runWithTimeLimit(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int descriptor : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                     descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // A group of its own, so that whatever it starts is killed with it.
  posix_spawnattr_setpgroup(&attributes, 0);
  short flags = POSIX_SPAWN_SETPGROUP;
  // The child starts with default signal handling, whatever the program installed.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  flags |= POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  flags |= POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setflags(&attributes, flags);

  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

bool writeAssociationIconIfMissing(const std::string& programDirectory,
                                   std::string_view iconBytes) {
  std::string path = programDirectory + kAssociationIconName;
  if (fs::exists(path)) return true;
  return fs::writeWholeFileAtomically(path, iconBytes, kPublicFileMode);
}

}  // namespace qelvarin
