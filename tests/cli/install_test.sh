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
echo "install_test: ok"
