#!/bin/sh
# Signing with a throwaway self-signed certificate made here: copies of the DLL and of the
# installer are signed, one certificate given by options, the other through the environment,
# and both signatures verify against the certificate. Without a certificate nothing is signed.
# usage: signing_test.sh SIGN DLL INSTALLER
set -eu
sign=$1
dll=$2
installer=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "signing_test: $*" >&2; exit 1; }

openssl rand -hex 16 >"$scratch/password"
openssl req -x509 -newkey rsa:2048 -sha256 -days 1 -nodes -subj "/CN=Tarnova test signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$scratch/key.pem" -out "$scratch/cert.pem" \
  2>/dev/null
openssl pkcs12 -export -inkey "$scratch/key.pem" -in "$scratch/cert.pem" \
  -passout "file:$scratch/password" -out "$scratch/cert.p12"

cp "$dll" "$scratch/TarnovaDIDivi.dll"
cp "$installer" "$scratch/setup.exe"
env -u TARNOVA_SIGN_PKCS12 "$sign" "$scratch/setup.exe" Tarnova www.example.com
cmp -s "$installer" "$scratch/setup.exe" || fail "signed without a certificate"
osslsigncode verify -in "$scratch/setup.exe" >/dev/null 2>&1 && fail "$installer is signed already"

"$sign" --pkcs12 "$scratch/cert.p12" --password-file "$scratch/password" \
  "$scratch/TarnovaDIDivi.dll" Tarnova www.example.com
TARNOVA_SIGN_PKCS12="$scratch/cert.p12" TARNOVA_SIGN_PASSWORD_FILE="$scratch/password" \
  "$sign" "$scratch/setup.exe" Tarnova www.example.com
for file in "$scratch/TarnovaDIDivi.dll" "$scratch/setup.exe"; do
  osslsigncode verify -CAfile "$scratch/cert.pem" -in "$file" >"$scratch/verify.txt" 2>&1 ||
    { cat "$scratch/verify.txt" >&2; fail "the signature of $(basename "$file") does not verify"; }
  grep -q "Tarnova test signing" "$scratch/verify.txt" || fail "$(basename "$file") is signed by another"
done
