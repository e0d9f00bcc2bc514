#!/usr/bin/env bash
# Signs one PE file in place with the publisher's Authenticode signature (SHA-256), for the
# release and for makensis's !finalize and !uninstfinalize:
#   ZORVAN_SIGN_CERT=cert.pem ZORVAN_SIGN_KEY=key.pem [ZORVAN_SIGN_TIMESTAMP=URL]
#   [ZORVAN_SIGN_PASSWORD_FILE=file]  sign-file.sh FILE
# The key's password, when it has one, is read from a file, never from the command line. A
# failure is one line on standard error (exit 3 when the time-stamp server gave no time stamp).
set -euo pipefail
file=$1
: "${ZORVAN_SIGN_CERT:?names no certificate}" "${ZORVAN_SIGN_KEY:?names no key}"
args=(sign -certs "$ZORVAN_SIGN_CERT" -key "$ZORVAN_SIGN_KEY" -h sha256 -n "Zorvan Now Playing")
[ -z "${ZORVAN_SIGN_PASSWORD_FILE:-}" ] || args+=(-readpass "$ZORVAN_SIGN_PASSWORD_FILE")
[ -z "${ZORVAN_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$ZORVAN_SIGN_TIMESTAMP")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if ! osslsigncode "${args[@]}" -in "$file" -out "$scratch/signed" >"$scratch/log" 2>&1; then
    if [ -n "${ZORVAN_SIGN_TIMESTAMP:-}" ] &&
        grep -qiE 'timestamping failed|HTTP failure|time-stamp' "$scratch/log"; then
        echo "zorvan.sh: the time-stamp server $ZORVAN_SIGN_TIMESTAMP gave no time stamp (not reachable, or not an RFC 3161 server): check the URL and the network, or name another server with --timestamp URL" >&2
        exit 3
    fi
    # osslsigncode's own first complaint, without OpenSSL's error stack.
    reason=$(grep -vE '^[0-9A-F]+:error:' "$scratch/log" | grep -v '^Connecting to') || true
    reason=${reason%%$'\n'*}
    echo "zorvan.sh: $file could not be signed: ${reason:-osslsigncode failed}" >&2
    exit 1
fi
cat "$scratch/signed" >"$file"
