/*
 * Turns the argument words into one Command, or into an error message and no Command.
 * parseCommandLine works in two stages: the loop sorts words into options and operands without
 * knowing the command, keeping in Split the options that only some commands take. Then the branch
 * for the command's name checks those options with noStray, counts the operands and fills in kind,
 * paths and entry. The stages cannot be merged, because an option may stand before the command it
 * belongs to. helpText describes the same commands to the user and has to change along with them.
 */
#include "cli/CommandLine.h"

#include <charconv>

namespace qelvarin::cli {

namespace {

// The whole text must be a decimal number that fits an int: from_chars stops at the first
// character it cannot use, so for "7x" end falls short of the text's end and the result is false.
// A leading '-' is accepted, so callers check the range themselves; a '+', a leading space or an
// overflow fails.
bool parseNumber(const std::string& text, int& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// What the first stage saw, before the command is known. The flags record that an option was
// given, even where its value already went into the Command, so that noStray can refuse it later.
struct Split {
  std::vector<std::string> words;  // the command and its operands
  bool listed = false;
  bool all = false;
  std::string listedValue;
  bool to = false;
  bool keep = false;
  bool null = false;
  bool newPasswordFd = false;
};

// Parses straight into fd, so after a false return fd may hold a negative number; the callers then
// give up the whole Command.
bool parseDescriptor(const std::string& option, const std::string& value, int& fd,
                     std::string& error) {
  if (!parseNumber(value, fd) || fd < 0) {
    error = option + " 要的是一个文件描述符的编号，不是“" + value + "”。";
    return false;
  }
  return true;
}

}  // namespace

std::optional<Command> parseCommandLine(const std::vector<std::string>& arguments,
                                        std::string& error) {
  Command command;
  Split split;
  bool help = false, version = false, optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // A lone "-" and an empty word count as operands; testing empty() first keeps word[0] on a
    // real character. After "--" each further word lands here, even one like "--all".
    if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
      split.words.push_back(word);
      continue;
    }
    // Takes the value from either form, "--to DIR" or "--to=DIR". The caller must already have
    // matched word against the bare option or the option followed by '=', since the substr below
    // relies on it.
    auto valueOf = [&](const std::string& option, std::string& value) {
      if (word == option) {
        if (i + 1 >= arguments.size()) {
          error = "选项 " + option + (option == "--to" ? " 后面缺少文件夹。" : " 后面缺少数字。");
          return false;
        }
        // The increment consumes the next word, so the loop does not read it again. It is taken
        // whatever it looks like: in "--to --keep" the folder is "--keep".
        value = arguments[++i];
        return true;
      }
      // For "--listed=3" the option has 8 characters, so the value starts at index 9 and is "3".
      // "--listed=" gives an empty value and still returns true, which leaves the refusal to later
      // checks.
      value = word.substr(option.size() + 1);  // --option=value
      return true;
    };
    if (word == "--") {
      optionsEnded = true;
    } else if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else if (word == "--quiet" || word == "-q") {
      command.quiet = true;
    } else if (word == "--all") {
      split.all = true;
    } else if (word == "--password-fd" || word.rfind("--password-fd=", 0) == 0) {
      std::string value;
      if (!valueOf("--password-fd", value) ||
          !parseDescriptor("--password-fd", value, command.passwordFd, error)) {
        return std::nullopt;
      }
    } else if (word == "--new-password-fd" || word.rfind("--new-password-fd=", 0) == 0) {
      std::string value;
      if (!valueOf("--new-password-fd", value) ||
          !parseDescriptor("--new-password-fd", value, command.newPasswordFd, error)) {
        return std::nullopt;
      }
      split.newPasswordFd = true;
    } else if (word == "--to" || word.rfind("--to=", 0) == 0) {
      if (!valueOf("--to", command.toDirectory)) return std::nullopt;
      // "--to=" gets past valueOf with an empty value, so emptiness is tested separately.
      if (command.toDirectory.empty()) {
        error = "--to 后面缺少文件夹。";
        return std::nullopt;
      }
      split.to = true;
    } else if (word == "--keep") {
      split.keep = true;
    } else if (word == "--null" || word == "-0") {
      split.null = true;
    } else if (word == "--listed" || word.rfind("--listed=", 0) == 0) {
      // Kept as text until the command is known; entryNumber parses it then.
      if (!valueOf("--listed", split.listedValue)) return std::nullopt;
      split.listed = true;
    } else if (word.rfind("--password", 0) == 0 || word == "-p") {
      // This prefix test has to follow the --password-fd branch, which it would otherwise swallow.
      // It catches "--password=abc" and answers without repeating the word.
      error = "密码不能写在命令行上：在终端输入，或用 --password-fd N 从描述符 N 读入。";
      return std::nullopt;
    } else {
      error = "不认识的选项 " + word + "。";
      return std::nullopt;
    }
  }
  // Settled after the loop, so a bad option anywhere still fails, and before the command is looked
  // at, so neither needs one. With both given, help wins.
  if (help) {
    command.kind = CommandKind::Help;
    return command;
  }
  if (version) {
    command.kind = CommandKind::Version;
    return command;
  }
  if (split.words.empty()) {
    error = "缺少命令。";
    return std::nullopt;
  }
  const std::string name = split.words.front();
  std::vector<std::string> operands(split.words.begin() + 1, split.words.end());
  // Writes straight into command.entry. "0" and "-3" parse as numbers but fail the test against 1;
  // no upper bound is checked here.
  auto entryNumber = [&](const std::string& text) {
    if (!parseNumber(text, command.entry) || command.entry < 1) {
      error = "列表的项从 1 开始编号，“" + text + "”不是一个编号。";
      return false;
    }
    return true;
  };
  // Options that only some commands take: --listed and --to, --keep (unlock), --all (forget),
  // --null (contents, list, unlock), --new-password-fd (passwd).
  auto noStray = [&](bool listed, bool all, bool restore = false, bool null = false,
                     bool newPassword = false) {
    // Later tests overwrite earlier ones, so with several strays the message names the last in
    // this order: "list --all --keep" complains about --keep. --quiet and --password-fd are not
    // among the tests.
    const char* stray = nullptr;
    if (split.listed && !listed) stray = "--listed";
    if (split.all && !all) stray = "--all";
    if (split.to && !restore) stray = "--to";
    if (split.keep && !restore) stray = "--keep";
    if (split.null && !null) stray = "--null";
    if (split.newPasswordFd && !newPassword) stray = "--new-password-fd";
    if (stray != nullptr) {
      error = std::string("命令 ") + name + " 没有选项 " + stray + "。";
      return false;
    }
    return true;
  };

  if (name == "lock" || name == "unlock") {
    bool unlock = name == "unlock";
    if (!noStray(unlock, false, unlock, unlock)) return std::nullopt;
    // --to implies keeping. For lock both flags are false by now, because noStray has refused
    // them.
    command.keep = split.keep || split.to;
    if (split.listed && (split.to || split.keep)) {
      error = "unlock --listed N 不能和 --to、--keep 一起用。";
      return std::nullopt;
    }
    // Set before the --listed branch returns, so that "unlock --listed N --null" keeps its output
    // format.
    command.nullSeparated = split.null;
    if (split.listed) {
      if (!operands.empty()) {
        error = "unlock --listed N 不再接受文件名。";
        return std::nullopt;
      }
      if (!entryNumber(split.listedValue)) return std::nullopt;
      command.kind = CommandKind::UnlockListed;
      return command;
    }
    if (operands.empty()) {
      error = unlock ? "unlock 后面缺少加密文件（.lcw）。" : "lock 后面缺少文件夹。";
      return std::nullopt;
    }
    command.kind = unlock ? CommandKind::Unlock : CommandKind::Lock;
    command.paths = operands;
    return command;
  }
  if (name == "list" || name == "backup-password") {
    if (!noStray(false, false, false, name == "list")) return std::nullopt;
    if (!operands.empty()) {
      error = "命令 " + name + " 不接受参数。";
      return std::nullopt;
    }
    command.kind = name == "list" ? CommandKind::List : CommandKind::BackupPassword;
    command.nullSeparated = split.null;
    return command;
  }
  if (name == "forget") {
    if (!noStray(false, true)) return std::nullopt;
    // --all must go with no operands and a number without --all. "forget" gives false != true and
    // "forget --all 3" gives true != false, so both are refused; "forget 3" passes, and "forget 3
    // 4" is caught by the size.
    if (split.all != operands.empty() || operands.size() > 1) {
      error = "forget 要一个编号 N，或者 --all。";
      return std::nullopt;
    }
    if (split.all) {
      command.kind = CommandKind::ForgetAll;
      return command;
    }
    if (!entryNumber(operands.front())) return std::nullopt;
    command.kind = CommandKind::Forget;
    return command;
  }
  if (name == "check" || name == "contents" || name == "passwd") {
    const bool contents = name == "contents", passwd = name == "passwd";
    if (!noStray(false, false, false, contents, passwd)) return std::nullopt;
    if (operands.empty() || ((contents || passwd) && operands.size() > 1)) {
      error =
          name == "check" ? "check 后面缺少加密文件（.lcw）。" : name + " 要一个加密文件（.lcw）。";
      return std::nullopt;
    }
    // Both descriptors or neither: with only --password-fd 3 the test is true != false, and the
    // command is refused.
    if (passwd && (command.passwordFd >= 0) != (command.newPasswordFd >= 0)) {
      error = "passwd 从描述符读密码时，原密码用 --password-fd N，新密码用 --new-password-fd M。";
      return std::nullopt;
    }
    command.kind =
        passwd ? CommandKind::Passwd : (contents ? CommandKind::Contents : CommandKind::Check);
    // noStray has let --null through only for contents, so this stays false for check and passwd.
    command.nullSeparated = split.null;
    command.paths = operands;
    return command;
  }
  if (name == "remember") {
    if (!noStray(false, false)) return std::nullopt;
    if (operands.empty()) {
      error = "remember 后面缺少加密文件（.lcw）。";
      return std::nullopt;
    }
    command.kind = CommandKind::Remember;
    command.paths = operands;
    return command;
  }
  if (name == "backup") {
    if (!noStray(false, false)) return std::nullopt;
    if (operands.size() != 1) {
      error = "backup 要一个文件。";
      return std::nullopt;
    }
    command.kind = CommandKind::Backup;
    command.paths = operands;
    return command;
  }
  // Options are not checked against an unknown name, so the name alone is reported.
  error = "不认识的命令 " + name + "。";
  return std::nullopt;
}

std::string helpText() {
  return R"(用法：qelvarin [选项] 命令 [参数...]

锁定文件夹、解开加密文件，与窗口使用同一个已加密库。

命令：
  lock 文件夹...            加密每个文件夹：打包、封成“文件夹.lcw”、删除文件夹、记入列表
  unlock 文件.lcw...        解密每个加密文件，恢复文件夹，在标准输出上打印它的路径
  unlock --to 目录 文件.lcw... 把文件夹恢复到目录里（名字不变），加密文件和列表项都保留；
                            检查和私密规则与普通解密相同
  unlock --keep 文件.lcw... 在加密文件旁恢复文件夹，但保留加密文件和列表项
  unlock --listed N         解密列表第 N 项（与“解密所选文件”相同）
  check 文件.lcw...         用密码完整读一遍加密文件，像解密一样做全部检查（每块的认证、摘要、
                            压缩包的结构、每项的 CRC、需要的空间），不写任何东西；
                            完好时打印“完好”、项数和大小，否则打印解密会给出的消息
  contents [--null] 文件.lcw 列出其中的每一项：类型 权限 大小 修改时间 路径，每行一项；
                            --null 时各字段以 TAB 分隔、每项以 NUL 结尾，供脚本使用；不写磁盘
  passwd 文件.lcw           更改密码：输入原密码一次、新密码两次；在旁边用新密码重新封装
                            （明文不落盘），写到磁盘后才原子地替换原文件；列表项不变。
                            脚本用 --password-fd N（原密码）和 --new-password-fd M（新密码）
  list                      列出已加密的文件夹，每行一项，从 1 编号
  remember 文件.lcw...      把已有的加密文件记入列表（例如删除项之后，或来自别的电脑）；
                            只检查它是加密文件，不要密码
  forget N | --all          从列表删除第 N 项或全部（与“删除”/“全部删除”相同；加密文件保留）
  backup-password           设置备份密码（输入两次；保存为窗口核对的验证串）
  backup 文件               为文件做“打开备份文件”能打开的备份“文件已加密备份.edb”，文件本身不变；
                            只备份普通文件，不跟随符号链接

选项：
  --to 目录                 unlock：恢复到这个已有的目录里（默认保留加密文件）
  --keep                    unlock：保留加密文件和列表项
  --null, -0                contents、list、unlock：供脚本使用的输出格式，路径原样输出、以 NUL
                            结尾。不用它时，路径里的控制字符显示成 \x1b、\u202e 这样的转义
  --new-password-fd M       passwd：从描述符 M 读新密码
  --password-fd N           从文件描述符 N 读一行作为密码（去掉换行，以及紧挨在换行前的
                            一个 \r），供脚本使用；不给时在终端输入，不回显。
                            密码从不写在命令行或环境变量里
  -q, --quiet               只显示错误
  -h, --help                显示本说明
  --version                 显示版本

退出状态：
  0    完成
  1    失败（消息说明原因）
  2    用法错误，或没有终端可以输入密码
  3    密码不正确
  4    文件已损坏，或不是加密文件
  5    没有动任何东西就拒绝了（加密文件已存在、有上次留下的文件、文件夹不能加密、空间不够）
  6    文件夹在加密期间有改动：改动的内容仍在文件夹里，消息列出它们。在删除文件夹之前发现的，
       加密被撤销，文件夹保持原样；删除时才发现的，加密文件中是加密开始时的文件夹
  130  被 Ctrl-C（SIGINT）中断（SIGTERM：143，SIGHUP：129）。文件夹或加密文件保持原样，
       或者操作已经越过停止点而完成
几个文件夹或文件时，各自是一次操作，一个失败不影响其余的，关于其中一个的消息以它的名字开头；
退出状态取最严重的一个，依次为：130（143、129）、1、4、2、3、6、5、0。

加密文件的格式（没有本软件也能取回文件夹）：/usr/share/doc/qelvarin/FORMAT.md
)";
}

}  // namespace qelvarin::cli
