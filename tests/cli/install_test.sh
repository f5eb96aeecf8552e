#!/bin/bash
# cmake --install into a scratch prefix: the program runs from bin/, the manual page is in
# place, and the bash completion completes the commands and their options.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install_test: $*" >&2; exit 1; }
version=$("$prefix/bin/tarnova-host" --version)
[[ $version == "tarnova-host 5.0.1" ]] || fail "bin/tarnova-host --version said: $version"
zcat "$prefix/share/man/man1/tarnova-host.1.gz" | grep -q '^\.TH TARNOVA-HOST 1' || fail "no manual page"
# Each option of sync has an entry of its own (the line after a .TP) in the manual page.
entries=$(zcat "$prefix/share/man/man1/tarnova-host.1.gz" | awk 'entry {print} {entry = ($0 == ".TP")}' |
  sed 's/\\-/-/g')
for option in $("$prefix/bin/tarnova-host" sync --help | grep -o -- '^ *\(-[a-zA-Z],\)\?--[a-z-]*' |
  sed 's/.*--/--/'); do
  [[ $option == --help ]] && continue
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$entries" || fail "the manual page has no entry for $option"
done
if command -v man >/dev/null && command -v groff >/dev/null; then
  man -l "$prefix/share/man/man1/tarnova-host.1.gz" 2>&1 | grep -q "EXIT STATUS" ||
    fail "the manual page does not render"
fi

completion=$prefix/share/bash-completion/completions/tarnova-host
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tarnova_host
           echo "${COMPREPLY[*]}"' _ "$completion" "$@"
}
[[ $(complete_words tarnova-host sy) == "sync" ]] || fail "'sy' does not complete to sync"
[[ $(complete_words tarnova-host sync --dr) == "--dry-run" ]] || fail "'--dr' not completed"
[[ $(complete_words tarnova-host device x.ipd --format c) == "csv" ]] || fail "--format c"

# As a user types it, in an interactive bash: a name with a space completes quoted, a folder
# with its "/" and no space after it, so that its files can follow.
command -v tmux >/dev/null || fail "tmux is needed to try the completion as it is typed"
typed=$prefix/typed
mkdir -p "$typed/backups" "$typed/My Documents"
: >"$typed/my device.ipd"
socket=tarnova-install-test-$$
tmux_() { tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null; rm -rf "$prefix"' EXIT
tmux_ new-session -d -x 200 -y 10 -c "$typed" "bash --norc --noprofile"
tmux_ send-keys "PS1='$ '; source '$completion'; clear" Enter
# Keys typed before that prompt is up would be echoed ahead of it, on the line the cases read.
for ((try = 0; try < 100; try++)); do
  screen=$(tmux_ capture-pane -p | grep -v '^ *$')
  [[ $screen =~ ^\$\ ?$ ]] && break
  sleep 0.05
done
[[ $screen =~ ^\$\ ?$ ]] || fail "the interactive bash showed '$screen', not its prompt"
while IFS='|' read -r words expected; do
  # The "@" typed after the Tab shows whether a space followed the name.
  tmux_ send-keys C-u "tarnova-host $words" Tab @
  for ((try = 0; try < 50; try++)); do
    line=$(tmux_ capture-pane -p | grep -F 'tarnova-host' | tail -n 1)
    [[ $line == "$ tarnova-host $expected" ]] && continue 2
    sleep 0.1
  done
  fail "'tarnova-host $words' and Tab gave '$line', not '\$ tarnova-host $expected'"
done <<'CASES'
sync --device my|sync --device my\ device.ipd @
sync --device ba|sync --device backups/@
sync --documents My|sync --documents My\ Documents/@
device my|device my\ device.ipd @
sync --dr|sync --dry-run @
CASES
echo "install_test: ok"
