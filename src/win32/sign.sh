#!/bin/sh
# Signs FILE in place with osslsigncode when a code-signing certificate is configured: the
# PKCS#12 file and the file holding its password, from the options or else from the
# environment (TARNOVA_SIGN_PKCS12, TARNOVA_SIGN_PASSWORD_FILE), with a timestamp when a server
# is named (TARNOVA_SIGN_TIMESTAMP_URL). Without a certificate FILE stays as it is.
# usage: sign.sh [--pkcs12 FILE] [--password-file FILE] [--timestamp URL] FILE DESCRIPTION URL
set -eu
pkcs12=${TARNOVA_SIGN_PKCS12:-}
password_file=${TARNOVA_SIGN_PASSWORD_FILE:-}
timestamp=${TARNOVA_SIGN_TIMESTAMP_URL:-}
while [ $# -gt 3 ]; do
  case $1 in
    --pkcs12) pkcs12=$2 ;;
    --password-file) password_file=$2 ;;
    --timestamp) timestamp=$2 ;;
    *) echo "sign.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
file=$1
description=$2
url=$3
[ -n "$pkcs12" ] || exit 0
[ -n "$password_file" ] || { echo "sign.sh: $pkcs12 needs a password file" >&2; exit 1; }
set -- -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "$description" -i "$url"
[ -z "$timestamp" ] || set -- "$@" -ts "$timestamp"
rm -f "$file.signed"
osslsigncode sign "$@" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
