#!/bin/sh
# The Debian package of tarnova-host, made from this build and unpacked into a scratch root: its
# files, its computed dependencies and version, lintian's checks, `tarnova-host --version`, the
# demo's sync with the installed examples, and the bash completion.
# usage: debian_package_test.sh CPACK-CONFIG VERSION
set -eu
config=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "debian_package_test: $*" >&2; exit 1; }

cpack --config "$config" -G DEB -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/packages/tarnova-host_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = tarnova-host ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"

# Debian's own checks of a package find no error in it.
command -v lintian >/dev/null || fail "lintian is needed to check the package (./tarnova test installs it)"
lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian found errors in the package"; }

root=$scratch/root
dpkg -x "$deb" "$root"
# Each shared library the program needs (none when it carries its runtimes) comes with a
# package it depends on.
depends=$(dpkg-deb -f "$deb" Depends)
for library in $(readelf -d "$root/usr/bin/tarnova-host" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  found=no
  for package in $(dpkg -S "*/$library" 2>/dev/null | sed 's/[:,].*//' | sort -u); do
    case " $depends" in *[\ ,]"$package"[\ ,\(]* | *[\ ,]"$package") found=yes ;; esac
  done
  [ "$found" = yes ] || fail "Depends ($depends) lacks the package of $library"
done
doc=$root/usr/share/doc/tarnova-host/examples
for file in usr/bin/tarnova-host usr/share/man/man1/tarnova-host.1.gz \
  usr/share/bash-completion/completions/tarnova-host \
  usr/share/doc/tarnova-host/examples/registry.reg \
  usr/share/doc/tarnova-host/examples/Tarnova/TarnovaMain.cdb \
  usr/share/doc/tarnova-host/copyright usr/share/doc/tarnova-host/changelog.gz; do
  [ -f "$root/$file" ] || fail "no $file"
done
gzip -dc "$root/usr/share/man/man1/tarnova-host.1.gz" | grep -q "^\.TH TARNOVA-HOST 1 .*$version" ||
  fail "the man page is not that of tarnova-host $version"

gzip -dc "$root/usr/share/doc/tarnova-host/changelog.gz" | head -n 1 | grep -q "^tarnova-host ($version) " ||
  fail "the changelog does not begin with version $version"

host=$root/usr/bin/tarnova-host
[ "$("$host" --version)" = "tarnova-host $version" ] || fail "--version says $("$host" --version)"

# The demo: the sample collection in a documents folder of its own, synced to a new handheld.
mkdir -p "$scratch/Documents"
cp -R "$doc/Tarnova" "$scratch/Documents/"
"$host" sync --quiet --registry "$doc/registry.reg" --documents "$scratch/Documents" \
  --device "$scratch/device.ipd" --create-device || fail "the demo's sync failed"
log=$scratch/Documents/Tarnova/synclog.txt
grep -q "Found 29 records" "$log" || fail "the sync log does not show the 29 books"
[ -s "$scratch/device.ipd" ] || fail "no handheld written"

# The completion: what the words typed so far complete to.
complete_words() {  # complete_words WORD... -> the completions of the last word
  bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tarnova_host
    printf "%s\n" "${COMPREPLY[*]}"' complete "$root/usr/share/bash-completion/completions/tarnova-host" \
    tarnova-host "$@"
}
while IFS='|' read -r words expected; do
  # shellcheck disable=SC2086
  got=$(complete_words $words)
  [ "$got" = "$expected" ] || fail "'tarnova-host $words' completes to '$got', not '$expected'"
done <<'CASES'
sy|sync
sync --q|--quiet
sync --reg|--registry
sync --cr|--create-device
configure --|--boxes --help
d|device
CASES
