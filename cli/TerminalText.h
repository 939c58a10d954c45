#pragma once

#include <string>
#include <string_view>

namespace qelvarin::cli {

// Text for a terminal. Names come from folders and containers that may be anyone's, and a
// terminal acts on some of their characters instead of showing them: C0 controls and DEL (ESC
// starts a command that may set the title or clear the screen), C1 controls (U+0080 to U+009F,
// U+009B alone starts a command) and the bidirectional controls, which reorder what follows so
// that "txt.exe" may read as "exe.txt". Each of these is shown as a visible escape instead:
// - a C0 control or DEL as \x followed by two hex digits ("\x1b", "\x0a", "\x7f");
// - a C1 or bidirectional control as \u followed by four hex digits ("\u009b", "\u202e"): the
//   bidirectional controls are U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069;
// - a byte that is not part of well-formed UTF-8 as \x and its two hex digits ("\xe9").
// Every other character, a backslash included, is shown as it is. The bytes themselves never
// change anywhere else: only what reaches the terminal is escaped.
class TerminalText {
 public:
  static std::string escaped(std::string_view text);
};

}  // namespace qelvarin::cli
