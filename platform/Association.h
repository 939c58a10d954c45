#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace qelvarin {

// The ".lcw" file association on a freedesktop system, all under $XDG_DATA_HOME (default
// ~/.local/share):
// - a shared-mime-info package that gives "*.lcw" files their own type and icon name;
// - the type's icon, PNG images in the user's hicolor theme under that icon name;
// - a desktop entry that opens the type with the running program, passing the file;
// then the desktop's caches of both are brought up to date, so that file managers see it at once.

inline constexpr const char* kLcwMimeType = "application/x-qelvarin-lcw";
// The icon name that shared-mime-info derives from the type, and that the package names.
inline constexpr const char* kLcwIconName = "application-x-qelvarin-lcw";
inline constexpr const char* kAssociationIconName = "/13668.ico";
inline constexpr int kLcwIconSizes[] = {16, 32, 48};

std::string xdgDataHome();
std::string lcwMimePackagePath();   // $XDG_DATA_HOME/mime/packages/qelvarin-lcw.xml
std::string lcwDesktopEntryPath();  // $XDG_DATA_HOME/applications/qelvarin-lcw.desktop
// $XDG_DATA_HOME/icons/hicolor/<size>x<size>/mimetypes/application-x-qelvarin-lcw.png
std::string lcwIconPath(int size);

// The running program's real path (/proc/self/exe); empty when the system does not say.
std::string runningProgramPath();

// The files' contents; the desktop entry starts `programPath` with the opened file.
std::string lcwMimePackage();
std::string lcwDesktopEntry(const std::string& programPath);

// Writes the package, the icons and the desktop entry for the running program, each atomically,
// then updates the user's MIME and desktop databases where the tools are installed. False when a
// file could not be written; the tools' results do not count.
bool writeLcwAssociation();
// The data files' directory plays no part any more: the entry names the running program itself.
inline bool writeLcwAssociation(const std::string& /*programDirectory*/) {
  return writeLcwAssociation();
}

// Runs `program` with `arguments` (no shell, no terminal input or output) and waits for it at
// most `limit`; a program still running then is killed with its process group. True when it ran
// and exited with status 0.
bool runWithTimeLimit(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit);

// Writes the icon file beside the program when it is missing; true when it is there afterwards.
bool writeAssociationIconIfMissing(const std::string& programDirectory, std::string_view iconBytes);

}  // namespace qelvarin
