#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qelvarin::cli {

enum class CommandKind {
  Help,
  Version,
  Lock,            // lock FOLDER...
  Unlock,          // unlock FILE...
  UnlockListed,    // unlock --listed N
  List,            // list
  Forget,          // forget N
  ForgetAll,       // forget --all
  BackupPassword,  // backup-password
  Backup,          // backup FILE
  Check,           // check FILE...
  Contents,        // contents FILE
  Passwd,          // passwd FILE
  Remember,        // remember FILE...
};

struct Command {
  CommandKind kind = CommandKind::Help;
  std::vector<std::string> paths;  // as given
  int entry = 0;                   // N of --listed / forget, from 1
  int passwordFd = -1;             // --password-fd N; -1: the terminal
  int newPasswordFd = -1;          // passwd --new-password-fd N: where the new password comes from
  std::string toDirectory;         // unlock --to DIR, as given
  bool keep = false;               // unlock --keep, and unlock --to
  bool nullSeparated = false;      // contents, list and unlock --null
  bool quiet = false;
};

// Options may stand before or after the command's name; "--" ends them, so that a path may begin
// with "-". On a mistake, nothing and error says what is wrong.
std::optional<Command> parseCommandLine(const std::vector<std::string>& arguments,
                                        std::string& error);

// The text of --help.
std::string helpText();

}  // namespace qelvarin::cli
