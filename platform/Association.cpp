#include "platform/Association.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// The program as one quoted Exec argument: inside the quotes '"', '`', '$' and '\' take a
// backslash, '%' is doubled (no field code), and then the whole is escaped as a string value.
std::string execArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return entryValue(quoted);
}

bool writeInto(const std::string& path, std::string_view content) {
  std::error_code error;
  std::filesystem::create_directories(fs::parentDirectory(path), error);
  if (error) return false;
  return fs::writeWholeFileAtomically(path, content);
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

std::string lcwDesktopEntry(const std::string& programPath) {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Qelvarin\n"
             "Exec=") +
         execArgument(programPath) + " %f\n" + "Icon=" + kLcwIconName + "\n" +
         "MimeType=" + kLcwMimeType + ";\n" +
         "NoDisplay=true\n"
         "Terminal=false\n";
}

bool writeLcwAssociation() {
  bool written = writeInto(lcwMimePackagePath(), lcwMimePackage());
  for (int size : kLcwIconSizes)
    written = writeInto(lcwIconPath(size), lcwIconPng(size)) && written;
  // Without a program to name, an entry would open the type with nothing.
  const std::string program = runningProgramPath();
  written =
      !program.empty() && writeInto(lcwDesktopEntryPath(), lcwDesktopEntry(program)) && written;
  updateDesktopDatabases();
  return written;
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
  return fs::writeWholeFileAtomically(path, iconBytes);
}

}  // namespace qelvarin
