#!/bin/sh
# Runs the stand-in host in the prefix of this test run, on a virtual X server, so that the
# add-in's message boxes are real windows. The host finds the DLL through TARNOVA_DLL.
# usage: run_in_wine.sh PREFIX DLL HOST [ARGUMENT...]
# DLL is a Unix path, or a Windows one (C:\...) inside the prefix.
set -eu
. "$(dirname "$0")/wine_env.sh" "$1"
case $2 in
  [A-Za-z]:*) TARNOVA_DLL=$2 ;;
  *) TARNOVA_DLL=$(windows_path "$2") ;;
esac
export TARNOVA_DLL
host=$3
shift 3
exec xvfb-run -a wine "$host" "$@"
