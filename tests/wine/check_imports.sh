#!/bin/sh
# The DLL must run on a bare Windows: it may import only Windows' own DLLs, and it exports the
# four server entry points by name.
# usage: check_imports.sh OBJDUMP DLL
set -eu
objdump=$1
dll=$2
dump=$("$objdump" -p "$dll")
status=0
allowed="advapi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll user32.dll"
for imported in $(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
  case " $allowed " in
    *" $imported "*) ;;
    *) echo "imports $imported, which is not a Windows DLL" >&2; status=1 ;;
  esac
done
for entry in DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer; do
  printf '%s\n' "$dump" | grep -Eq "^\s*\[ *[0-9]+\] $entry\$" ||
    { echo "does not export $entry by name" >&2; status=1; }
done
exit $status
