#!/bin/sh
# Creates the Wine prefix of this test run afresh and, as on a user's machine, registers the
# host's type library (the stand-in host's) and then the DLL in it.
# usage: prepare_prefix.sh PREFIX DLL HOST
set -eu
. "$(dirname "$0")/wine_env.sh" "$1"
dll=$2
host=$3
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
xvfb-run -a wineboot -i
# The virtual X server has no window manager; unmanaged windows close without waiting for one.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
wine "$host" --register-host-library
xvfb-run -a wine regsvr32 /s "$(windows_path "$dll")"
wineserver -w
