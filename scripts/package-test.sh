#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it on this machine with apt-get, checks
# what it installed as a user would meet it, and removes it again. Needs root; run by
# scripts/test.sh after the other tests (a package installed for all users is seen by every
# program that reads the system's MIME and desktop databases).
#   bash scripts/package-test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
say() { printf '== %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "the package test installs a package: run it as root"
if dpkg-query -W -f='${Status}' qelvarin 2>/dev/null | grep -q installed; then
  fail "qelvarin is installed already; remove it first (apt-get purge qelvarin)"
fi

start=$SECONDS
deb=$(bash scripts/package.sh "$dir" 2>/dev/null)
deb=$(realpath "$deb")
say "built $deb in $((SECONDS - start)) s"

# No errors and no warnings; the informational tags are shown, and none of them is about
# hardening: the programs are built with Debian's hardening flags.
tags=$(lintian --info --display-info --fail-on error,warning "$deb") || {
  printf '%s\n' "$tags"
  fail "lintian"
}
printf '%s\n' "$tags"
! grep -E '^[EWI]: .*hardening-' <<<"$tags" || fail "lintian: a hardening tag"
say "lintian: no errors, no warnings, no hardening tag"

scratch=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq qelvarin >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
installed=1
say "installed"

program=/usr/libexec/qelvarin
entry=/usr/share/applications/org.qelvarin.Qelvarin.desktop
metainfo=/usr/share/metainfo/org.qelvarin.Qelvarin.metainfo.xml
page=/usr/share/man/man1/qelvarin.1.gz
chinese_page=/usr/share/man/zh_CN/man1/qelvarin.1.gz
format=/usr/share/doc/qelvarin/FORMAT.md

version=$(qelvarin --version)
[ "$version" = "qelvarin $(dpkg-query -W -f='${Version}' qelvarin)" ] || fail "--version: $version"
[ "$(command -v qelvarin)" = /usr/bin/qelvarin ] || fail "qelvarin is not /usr/bin/qelvarin"
[ "$(readlink -f /usr/bin/qelvarin)" = "$program/qelvarin" ] || fail "/usr/bin/qelvarin"

# Both pages render without a warning and name what they must; the Chinese one is found in a
# Chinese locale. The format description is there, whole.
[ "$(man -w qelvarin)" = "$page" ] || fail "man -w qelvarin: $(man -w qelvarin)"
[ "$(LANGUAGE=zh_CN man -L zh_CN -w qelvarin)" = "$chinese_page" ] ||
  fail "man -L zh_CN -w qelvarin: $(man -L zh_CN -w qelvarin)"
for installed in "$page" "$chinese_page"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$installed" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $installed: $warnings"
  grep -qF "$format" <<<"$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$installed")" ||
    fail "$installed does not name $format"
done
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page")
for section in SYNOPSIS COMMANDS OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
  grep -q "^$section" <<<"$text" || fail "the manual page has no $section"
done
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$chinese_page")
for section in 名称 概要 描述 命令 选项 退出状态 文件 示例 参见; do
  grep -q "^$section" <<<"$text" || fail "the Chinese manual page has no $section"
done
cmp -s "$format" docs/FORMAT.md || fail "$format is not docs/FORMAT.md"
[ "$(qelvarin --help | tail -n 1)" = "加密文件的格式（没有本软件也能取回文件夹）：$format" ] ||
  fail "--help does not end with $format"

# Errors and warnings fail; hints (Security wants a second main category) do not.
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
! grep -E ': (error|warning):' <<<"$out" || fail "desktop-file-validate"
grep -qx "Exec=$program/Qelvarin5.0 %f" "$entry" || fail "the menu entry's Exec"
appstreamcli validate --no-net "$metainfo" >/dev/null || appstreamcli validate --no-net "$metainfo"

# The system's triggers have taken in the type and the entry.
grep -q 'application/x-qelvarin-lcw:\*\.lcw' /usr/share/mime/globs2 || fail "the MIME database"
grep -q 'application/x-qelvarin-lcw=.*org.qelvarin.Qelvarin.desktop' \
  /usr/share/applications/mimeinfo.cache || fail "the desktop database"
say "man page, menu entry, metainfo, MIME and desktop databases"

# Installed, a user's list and association live in that user's data directory, root's too; the
# program's directory stays as the package left it.
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/data XDG_CONFIG_HOME=$scratch/home/config
export XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$scratch/work/报表"
chmod 0700 "$XDG_RUNTIME_DIR"
echo 机密 >"$scratch/work/报表/a.txt"
before=$(ls -A "$program")
qelvarin --quiet --password-fd 3 lock "$scratch/work/报表" 3<<<"pass-word-1" || fail "lock"
[ -f "$scratch/work/报表.lcw" ] && [ ! -e "$scratch/work/报表" ] || fail "lock left no container"
[ -f "$XDG_DATA_HOME/Qelvarin/已加密库.EDB" ] || fail "the list is not in the user's data directory"
[ "$(qelvarin list)" = "1	$scratch/work/报表" ] || fail "list: $(qelvarin list)"
qelvarin --quiet --password-fd 3 unlock "$scratch/work/报表.lcw" 3<<<"pass-word-1" >/dev/null ||
  fail "unlock"
[ "$(cat "$scratch/work/报表/a.txt")" = 机密 ] || fail "unlock gave back other content"
[ "$(ls -A "$program")" = "$before" ] || fail "the program wrote into $program"

# The window starts from its installed place (it is still running when it is stopped).
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$program/Qelvarin5.0" >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "the window ended with status $status at its start"

# bash loads the completion on demand from its installed place.
words=$(bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader qelvarin; COMP_WORDS=(qelvarin un); COMP_CWORD=1; COMP_LINE="qelvarin un"
  COMP_POINT=${#COMP_LINE}; _qelvarin; echo "${COMPREPLY[*]}"')
[ "$words" = unlock ] || fail "completion: '$words'"
say "command line, window and completion as installed"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq qelvarin >/dev/null
installed=0
for gone in "$program" /usr/bin/qelvarin "$entry" "$page" "$chinese_page" "$format"; do
  [ ! -e "$gone" ] && [ ! -L "$gone" ] || fail "$gone is left after removal"
done
! grep -q qelvarin /usr/share/mime/globs2 || fail "the type is left in the MIME database"
say "removed; the package test passed"
