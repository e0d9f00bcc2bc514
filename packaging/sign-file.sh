#!/usr/bin/env bash
# Signs one PE file in place with the publisher's Authenticode signature (SHA-256), for the
# release and for makensis's !finalize and !uninstfinalize:
#   ZORVAN_SIGN_CERT=cert.pem ZORVAN_SIGN_KEY=key.pem [ZORVAN_SIGN_TIMESTAMP=URL]
#   [ZORVAN_SIGN_PASSWORD_FILE=file]  sign-file.sh FILE
# The key's password, when it has one, is read from a file, never from the command line.
set -euo pipefail
file=$1
: "${ZORVAN_SIGN_CERT:?names no certificate}" "${ZORVAN_SIGN_KEY:?names no key}"
args=(sign -certs "$ZORVAN_SIGN_CERT" -key "$ZORVAN_SIGN_KEY" -h sha256 -n "Zorvan Now Playing")
[ -z "${ZORVAN_SIGN_PASSWORD_FILE:-}" ] || args+=(-readpass "$ZORVAN_SIGN_PASSWORD_FILE")
[ -z "${ZORVAN_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$ZORVAN_SIGN_TIMESTAMP")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
osslsigncode "${args[@]}" -in "$file" -out "$scratch/signed" >/dev/null
cat "$scratch/signed" >"$file"
