#!/bin/sh
# Creates the Wine prefix of this test run afresh and registers the DLL in it.
# usage: prepare_prefix.sh PREFIX DLL
set -eu
. "$(dirname "$0")/wine_env.sh" "$1"
dll=$2
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
xvfb-run -a wineboot -i
# The virtual X server has no window manager; unmanaged windows close without waiting for one.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
xvfb-run -a wine regsvr32 /s "$(windows_path "$dll")"
wineserver -w
