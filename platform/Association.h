#pragma once

#include <string>
#include <string_view>

namespace qelvarin {

// The ".lcw" file association on a freedesktop system: a shared-mime-info package that gives
// "*.lcw" files their own type and icon, and a desktop entry that opens that type with the program
// in the program directory. Both live under $XDG_DATA_HOME (default ~/.local/share).

inline constexpr const char* kLcwMimeType = "application/x-qelvarin-lcw";
inline constexpr const char* kAssociationIconName = "/13668.ico";
inline constexpr const char* kProgramFileName = "/Qelvarin5.0";

std::string xdgDataHome();
std::string lcwMimePackagePath();   // $XDG_DATA_HOME/mime/packages/qelvarin-lcw.xml
std::string lcwDesktopEntryPath();  // $XDG_DATA_HOME/applications/qelvarin-lcw.desktop

// The two files' contents; the desktop entry names the program and icon in programDirectory.
std::string lcwMimePackage();
std::string lcwDesktopEntry(const std::string& programDirectory);

// Writes both files, each atomically; false when either could not be written.
bool writeLcwAssociation(const std::string& programDirectory);

// Writes the icon file beside the program when it is missing; true when it is there afterwards.
bool writeAssociationIconIfMissing(const std::string& programDirectory, std::string_view iconBytes);

}  // namespace qelvarin
