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
// - a desktop entry that opens the type with the window program, passing the file;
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

// The window program's file name; the command line sits beside it, in the build tree and when
// installed.
inline constexpr const char* kWindowProgramName = "Qelvarin5.0";
// The window program in `directory` (no trailing '/'): its path when a regular file that may be
// executed stands there, else empty.
std::string windowProgramIn(const std::string& directory);

// The Exec value that starts `programPath` with the opened file, as the desktop file stores it
// (string escapes included). Every launcher parses it into the same argv:
// - a path of letters, digits, non-ASCII characters and "/._+,@=:-" stands bare, which even the
//   simplest launcher (xdg-open without a known desktop) splits right;
// - any other path is one double-quoted argument, '"', '`', '$' and '\' escaped inside it;
// - a path with '%' goes through /bin/sh: GLib looks up the program of an Exec line before it
//   undoes "%%", so no quoting of a program path with '%' both loads and starts;
// - a path with a control character (a newline, a tab) or that is no UTF-8 cannot be written:
//   empty then.
std::string lcwExecValue(const std::string& programPath);

// The files' contents; the desktop entry starts `programPath` with the opened file, and is empty
// when the path cannot be written into one (see lcwExecValue).
std::string lcwMimePackage();
std::string lcwDesktopEntry(const std::string& programPath);

enum class AssociationResult {
  Written,              // every file, the entry for `windowProgram` included
  EntryLeftAlone,       // no window program to name: whatever entry there is stays as it is
  ProgramPathUnusable,  // the window program's path cannot be written into an entry (left alone)
  Failed,               // a file could not be written
};

// Writes the package, the icons and the desktop entry that starts `windowProgram`, each
// atomically, then updates the user's MIME and desktop databases where the tools are installed;
// the tools' results do not count. An entry that named the command line would fail on every
// file it is given, so without a window program the entry is not touched.
AssociationResult writeLcwAssociation(const std::string& windowProgram);

// Runs `program` with `arguments` (no shell, no terminal input or output) and waits for it at
// most `limit`; a program still running then is killed with its process group. True when it ran
// and exited with status 0.
bool runWithTimeLimit(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit);

// Writes the icon file beside the program when it is missing; true when it is there afterwards.
bool writeAssociationIconIfMissing(const std::string& programDirectory, std::string_view iconBytes);

}  // namespace qelvarin
