#include "platform/Association.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/FileSystem.h"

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

// The association's files name nothing private: they are readable by all, like any installed
// one. Missing data directories are made owner-only, as the XDG base directory rules ask.
constexpr unsigned kPublicFileMode = 0644;

bool writeInto(const std::string& path, const std::string& content) {
  if (!fs::makeDirectories(fs::parentDirectory(path))) return false;
  return fs::writeWholeFileAtomically(path, content, kPublicFileMode);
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

std::string lcwMimePackage() {
  // The icon is named for the icon theme; shared-mime-info has no way to point at a file.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"") +
         kLcwMimeType +
         "\">\n"
         "    <comment>Qelvarin encrypted folder</comment>\n"
         "    <comment xml:lang=\"zh_CN\">加密文件夹</comment>\n"
         "    <icon name=\"application-x-qelvarin-lcw\"/>\n"
         "    <generic-icon name=\"package-x-generic\"/>\n"
         "    <glob pattern=\"*.lcw\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

std::string lcwDesktopEntry(const std::string& programDirectory) {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Qelvarin\n"
             "Exec=") +
         execArgument(programDirectory + kProgramFileName) + "\n" +
         "Icon=" + entryValue(programDirectory + kAssociationIconName) + "\n" +
         "MimeType=" + kLcwMimeType + ";\n" +
         "NoDisplay=true\n"
         "Terminal=false\n";
}

bool writeLcwAssociation(const std::string& programDirectory) {
  bool mime = writeInto(lcwMimePackagePath(), lcwMimePackage());
  bool entry = writeInto(lcwDesktopEntryPath(), lcwDesktopEntry(programDirectory));
  return mime && entry;
}

bool writeAssociationIconIfMissing(const std::string& programDirectory,
                                   std::string_view iconBytes) {
  std::string path = programDirectory + kAssociationIconName;
  if (fs::exists(path)) return true;
  return fs::writeWholeFileAtomically(path, iconBytes, kPublicFileMode);
}

}  // namespace qelvarin
