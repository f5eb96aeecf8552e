#!/bin/sh
# The DLL ships stripped: no symbols and no debug sections of its own, a debug link to the
# separate debug file beside it, which holds the debug information.
# usage: check_stripped.sh OBJDUMP OBJCOPY DLL
set -eu
objdump=$1
objcopy=$2
dll=$3
status=0
sections=$("$objdump" -h "$dll")
if printf '%s\n' "$sections" | grep -q ' \.debug_'; then
  echo "$dll carries debug sections" >&2; status=1
fi
if "$objdump" -t "$dll" | grep -q '^\[ *[0-9]*\]'; then
  echo "$dll carries symbols" >&2; status=1
fi
# The link is the file name, ended by a zero byte, then its checksum.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$objcopy" --dump-section .gnu_debuglink="$scratch/link" "$dll" "$scratch/copy" 2>/dev/null || true
link=$(tr '\0' '\n' <"$scratch/link" 2>/dev/null | head -n 1)
[ "$link" = "$(basename "$dll").debug" ] ||
  { echo "$dll links to '$link', not to $(basename "$dll").debug" >&2; status=1; }
"$objdump" -h "$dll.debug" | grep -q ' \.debug_info' ||
  { echo "$dll.debug holds no debug information" >&2; status=1; }
exit $status
