#!/bin/sh
# Creates the Wine prefix of this test run afresh and, as on a user's machine, registers the
# host's type library (the stand-in host's) and then the DLL in it.
# usage: prepare_prefix.sh PREFIX DLL HOST
set -eu
. "$(dirname "$0")/wine_env.sh" "$1"
fresh_prefix "$3"
xvfb-run -a wine regsvr32 /s "$(windows_path "$2")"
wineserver -w
