#!/bin/sh
# The installer in a fresh prefix: a silent install over one in another folder, the add-in
# working from Program Files, a second install over the first, an installer whose registration fails (rolled back over the
# installed version, and on a machine without one), and the uninstaller. Afterwards the
# registry is as before the first install, but for the user's settings, which stay, as do the
# collection and the sync log; no file of ours is left.
# usage: installer_test.sh PREFIX INSTALLER FAILING-INSTALLER HOST DLL
set -eu
here=$(dirname "$0")
. "$here/wine_env.sh" "$1"
installer=$2
failing=$3
host=$4
dll=$5
folder="$WINEPREFIX/drive_c/Program Files/Tarnova"
installed='C:\Program Files\Tarnova\TarnovaDIDivi.dll'
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "installer_test: $*" >&2; exit 1; }

# The software parts of the registry (classes, the machine's and the user's software) as
# regedit exports them, in UTF-8, without the user's own settings. Wine's picture of the
# hardware is left out: it changes with each virtual X server, and Wine lists the network
# adapters under NetworkCards once some program first asks.
export_registry() {
  : >"$1"
  for root in HKEY_LOCAL_MACHINE HKEY_CURRENT_USER; do
    wine regedit /E "$(windows_path "$scratch/export.reg")" "$root\\Software"
    wineserver -w
    iconv -f UTF-16LE -t UTF-8 "$scratch/export.reg" | tr -d '\r' |
      awk '/^\[/ {
        skip = index($0, "[HKEY_CURRENT_USER\\Software\\Ostrowickware") == 1 ||
          index($0, "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards") == 1
      } !skip' >>"$1"
  done
}

run() {  # run EXPECTED-STATUS PROGRAM [ARGUMENT...]
  expected=$1
  shift
  status=0
  wine "$@" || status=$?
  wineserver -w
  [ "$status" -eq "$expected" ] || fail "$* exited with $status, not $expected"
}

stand_in_host() {
  "$here/run_in_wine.sh" "$WINEPREFIX" "$installed" "$host" "$@" >"$scratch/host.log" 2>&1 ||
    { cat "$scratch/host.log" >&2; fail "the stand-in host failed: $*"; }
}

fresh_prefix "$host"
export_registry "$scratch/before.reg"

# An earlier installation in another folder, which the next one replaces.
run 0 "$installer" /S '/D=C:\Earlier\Tarnova'
[ -f "$WINEPREFIX/drive_c/Earlier/Tarnova/TarnovaDIDivi.dll" ] || fail "/D= was not followed"
run 0 "$installer" /S
[ ! -e "$WINEPREFIX/drive_c/Earlier/Tarnova" ] || fail "the earlier installation is left"
cmp -s "$dll" "$folder/TarnovaDIDivi.dll" || fail "the installed DLL is not the one shipped"
[ -f "$folder/uninstall.exe" ] || fail "no uninstaller"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnova' \
  >"$scratch/entry.txt"
for value in 'DisplayName *REG_SZ *Tarnova$' 'DisplayVersion *REG_SZ *[0-9.]*$' \
  'Publisher *REG_SZ' 'EstimatedSize *REG_DWORD' \
  'UninstallString *REG_SZ *"C:\\Program Files\\Tarnova\\uninstall.exe"$'; do
  tr -d '\r' <"$scratch/entry.txt" | grep -q "$value" || fail "the uninstall entry lacks $value"
done
stand_in_host --gtest_filter='Installed.*:ProcessTest.FullSyncFromACdbWithMarks'

run 0 "$installer" /S
stand_in_host --gtest_filter='Installed.*'

# A failed registration puts the installed version back, registered.
run 2 "$failing" /S
cmp -s "$dll" "$folder/TarnovaDIDivi.dll" || fail "the failed install left another DLL"
stand_in_host --gtest_filter='Installed.*'

run 0 "$folder/uninstall.exe" /S
[ ! -e "$folder" ] || fail "the uninstaller left $(ls "$folder")"
# On a machine without the add-in, a failed registration leaves nothing behind.
run 2 "$failing" /S
[ ! -e "$folder" ] || fail "the failed install left $(ls "$folder")"

export_registry "$scratch/after.reg"
diff "$scratch/before.reg" "$scratch/after.reg" >&2 || fail "the registry differs"
wine reg query 'HKCU\Software\Ostrowickware\Tarnova' /v data_path >/dev/null ||
  fail "the user's settings are gone"
[ -n "$(find "$WINEPREFIX/drive_c" -name TarnovaMain.cdb)" ] || fail "the collection is gone"
[ -n "$(find "$WINEPREFIX/drive_c" -name synclog.txt)" ] || fail "the sync log is gone"
