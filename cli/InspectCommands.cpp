/*
 * Runs the check and contents commands over the given paths with one password asked for at the
 * start. Both go through checkContainer; contents passes a callback that prints each entry, and
 * check passes an empty one and prints a summary line afterwards. A failure on one path is told
 * and folded into the worst status, and the loop goes on to the next path. Only a stop request or
 * a failed password prompt ends the run early.
 */
#include "cli/InspectCommands.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "cli/CliApplication.h"
#include "cli/PathArgument.h"
#include "cli/ProgressLine.h"
#include "cli/StopSignal.h"
#include "cli/TerminalText.h"
#include "operations/ContainerInspection.h"
#include "operations/OutcomeTexts.h"

namespace qelvarin::cli {

namespace {

// Expects the file type bits in mode; whatever is neither a directory nor a symbolic link shows as
// '-', as a regular file does.
char kindLetter(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return 'd';
    case S_IFLNK:
      return 'l';
    default:
      return '-';
  }
}

std::string localTime(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // "?" remains when localtime_r cannot represent the time, as when the year does not fit an int.
  // The longest such year takes 11 characters with its sign, so the text needs at most 26 plus the
  // NUL.
  char text[32] = "?";
  if (localtime_r(&time, &parts) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  }
  return text;
}

std::string summaryLine(const std::string& container, const ContainerSummary& summary) {
  return "完好：“" + TerminalText::escaped(container) + "”，" + std::to_string(summary.entries) +
         " 项，共 " + ProgressLine::formatBytes(summary.bytes) + "（" +
         std::to_string(summary.bytes) + " 字节）。\n";
}

}  // namespace

std::string InspectCommands::entryLine(const CentralEntry& entry, bool nullSeparated) {
  // Holds only the fields of bounded length. The name is appended to a string afterwards, so a
  // long path is never cut.
  char head[96];
  if (nullSeparated) {
    std::snprintf(head, sizeof head, "%c\t%04o\t%llu\t%lld\t", kindLetter(entry.mode),
                  entry.mode & 07777u, static_cast<unsigned long long>(entry.size),
                  static_cast<long long>(entry.modified));
    // The '\0' must be a char: as the string literal "\0" it would append nothing. The name goes
    // out unescaped, because the NUL alone ends the record.
    return head + entry.name + '\0';
  }
  // A '+' after the mode marks an entry that carries an ACL, as ls -l marks one.
  std::snprintf(head, sizeof head, "%c %04o%c%14llu %s ", kindLetter(entry.mode),
                entry.mode & 07777u, entry.acl ? '+' : ' ',
                static_cast<unsigned long long>(entry.size), localTime(entry.modified).c_str());
  // A name is the archive's: it must not make lines of its own or command the terminal.
  return head + TerminalText::escaped(entry.name) + '\n';
}

ExitStatus InspectCommands::run(const Command& command) {
  SecretString password;
  ExitStatus failure = ExitStatus::Failed;
  if (!application_.ask("请输入密码：", password, failure)) return failure;
  CliWindowPort& window = application_.window();
  const bool listing = command.kind == CommandKind::Contents;
  ExitStatus worst = ExitStatus::Done;
  for (const auto& path : command.paths) {
    // Asked before each path. Stopped outranks the other statuses, so worst need not be consulted.
    if (StopSignal::requested()) return ExitStatus::Stopped;
    const std::string container = absolutePath(path);
    window.prepare(container);
    // As an unlock answers an empty password.
    if (password.empty()) {
      // Tested inside the loop and after prepare, so that each path gets its own answer.
      worst = worse(worst, application_.tell({{.kind = OutcomeKind::NoPasswordFirst}}));
      continue;
    }
    window.setStatusText(listing ? "读取进度：" : "检查进度：");
    ContainerSummary summary;
    auto onEntry = [&](const CentralEntry& entry) {
      const std::string line = entryLine(entry, command.nullSeparated);
      // fwrite with the length, since a line of the --null form contains a NUL at which fputs
      // would stop.
      std::fwrite(line.data(), 1, line.size(), stdout);
    };
    const Outcomes failed =
        checkContainer(window, container, password.view(),
                       listing ? onEntry : std::function<void(const CentralEntry&)>(), summary);
    // Puts out the entries listed so far before a failure is told.
    std::fflush(stdout);
    const ExitStatus status = failed.empty() ? ExitStatus::Done : application_.tell(failed);
    window.setProgress(0);
    window.setStatusText("");
    if (!failed.empty()) {
      worst = worse(worst, status);
      continue;
    }
    if (listing) continue;
    const std::string line = summaryLine(container, summary);
    // Takes the progress line away first, so that the summary does not land on it.
    window.clearProgress();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // Only a note: worst is left alone, so an intact container still ends as Done when there is
    // too little room beside it.
    if (summary.roomAvailable && summary.roomNeeded > *summary.roomAvailable) {
      // The figures an unlock beside it refuses with.
      const auto bytes = [](std::uint64_t count) {
        return ProgressLine::formatBytes(count) + "（" + std::to_string(count) + " 字节）";
      };
      window.say(window.aboutFile("注意：在它旁边解密最多需要 " + bytes(summary.roomNeeded) +
                                  "，那里只有 " + bytes(*summary.roomAvailable) + "可用。"));
    }
  }
  return worst;
}

}  // namespace qelvarin::cli
