#!/usr/bin/env bash
# The installed files checked from the source tree, without installing anything: the menu entry and
# the metainfo pass their validators, the manual page renders without warnings and documents every
# command and option that --help names, and the bash completion offers what each position needs.
#   check_packaging_files.sh SOURCE_DIR QELVARIN
set -euo pipefail
source_dir=$1
qelvarin=$2
packaging=$source_dir/packaging
failures=0
fail() {
  printf 'FAILED: %s\n' "$*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Menu entry and metainfo.
entry=$scratch/org.qelvarin.Qelvarin.desktop
sed 's|@QELVARIN_WINDOW_PATH@|/usr/libexec/qelvarin/Qelvarin5.0|' \
  "$packaging/org.qelvarin.Qelvarin.desktop.in" >"$entry"
if ! out=$(desktop-file-validate "$entry" 2>&1) || grep -E ': (error|warning):' <<<"$out"; then
  fail "desktop-file-validate: $out"
fi
appstreamcli validate --no-net "$packaging/org.qelvarin.Qelvarin.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate: $(appstreamcli validate --no-net "$packaging/org.qelvarin.Qelvarin.metainfo.xml")"

# The manual pages, English and Chinese (with the break points its build adds): no warnings, and
# every command and option of --help in each; both name the format description, as --help does.
help=$("$qelvarin" --help)
commands=$(sed -n '/^命令：/,/^$/p' <<<"$help" | awk 'NR > 1 && $1 ~ /^[a-z]/ { print $1 }' | sort -u)
options=$(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | sort -u)
[ -n "$commands" ] && [ -n "$options" ] || fail "no commands or options found in --help"
version=$("$qelvarin" --version)
format=/usr/share/doc/qelvarin/FORMAT.md
[ "$(tail -n 1 <<<"$help")" = "加密文件的格式（没有本软件也能取回文件夹）：$format" ] ||
  fail "the last line of --help does not name $format"
perl "$packaging/cjk-line-breaks.pl" "$packaging/zh_CN/qelvarin.1" >"$scratch/qelvarin.zh_CN.1"
for source in "$packaging/qelvarin.1" "$scratch/qelvarin.zh_CN.1"; do
  name=${source##*/}
  for width in 80 200; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$source" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings $name at $width columns: $warnings"
  done
  page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$source" 2>/dev/null)
  for word in $commands $options; do
    grep -qE -- "(^|[^a-z-])$word([^a-z-]|$)" <<<"$page" || fail "$name lacks $word"
  done
  grep -q "Qelvarin ${version#qelvarin }" <<<"$page" || fail "$name is not of $version"
  grep -qF "$format" <<<"$page" || fail "$name does not name $format"
done

# Completion: the words offered after a command line, in a folder holding a directory with a space,
# a container and a plain file.
mkdir -p "$scratch/tree/my dir" "$scratch/tree/sub"
touch "$scratch/tree/a.lcw" "$scratch/tree/b.txt"
complete_line() {
  (
    cd "$scratch/tree"
    # shellcheck disable=SC1091
    source /usr/share/bash-completion/bash_completion
    source "$packaging/qelvarin.bash-completion"
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _qelvarin qelvarin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
  )
}
while IFS='|' read -r line expected; do
  got=$(complete_line "$line")
  [ "$got" = "$expected" ] || fail "completion of '$line': '$got', expected '$expected'"
done <<'CASES'
qelvarin |backup backup-password check contents forget list lock passwd remember unlock
qelvarin lo|lock
qelvarin back|backup backup-password
qelvarin --|--help --password-fd --quiet --version
qelvarin lock |my dir sub
qelvarin --password-fd 3 lock |my dir sub
qelvarin -q unlock |a.lcw my dir sub
qelvarin unlock a|a.lcw
qelvarin unlock --|--help --keep --listed --password-fd --quiet --to --version
qelvarin unlock --to |my dir sub
qelvarin unlock --to sub |a.lcw my dir sub
qelvarin check |a.lcw my dir sub
qelvarin remember |a.lcw my dir sub
qelvarin re|remember
qelvarin contents --|--help --null --password-fd --quiet --version
qelvarin passwd --|--help --new-password-fd --password-fd --quiet --version
qelvarin forget --|--all --help --password-fd --quiet --version
qelvarin backup b|b.txt
qelvarin --password-fd |
CASES

[ "$failures" -eq 0 ]
