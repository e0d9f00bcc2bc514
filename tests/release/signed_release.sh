#!/usr/bin/env bash
# The release signed as a publisher signs it, with a certificate made here and now and a
# time-stamp authority of the test's own on loopback; each file it signs verifies. Then what
# signing says when it cannot do what it was asked: a certificate, key or password file that is
# not there fails before anything is built, in one line; a time-stamp server that does not answer
# is named in one line; a release signed without a time stamp says what that means.
#
#   tests/release/signed_release.sh STAGE WORK         STAGE: build/release/stage; WORK: made anew
#   tests/release/signed_release.sh verify WORK FILE...  FILE is signed by WORK's certificate,
#                                                        time-stamped by its authority
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
say() { printf '==> %s\n' "$*" >&2; }
fail() { printf '==> FAILED: %s\n' "$*" >&2; exit 1; }

verify() { # WORK FILE...
    local work=$1 file
    shift
    for file in "$@"; do
        local report
        report=$(osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa/tsa-cert.pem" \
            -in "$file" 2>&1) || true
        if ! grep -qx 'Signature verification: ok' <<<"$report" ||
            ! grep -qx 'Timestamp Server Signature verification: ok' <<<"$report"; then
            say "the signature of $file does not verify, or has no time stamp:"
            printf '%s\n' "$report" >&2
            return 1
        fi
        say "signature and time stamp verified: ${file#"$root/build/"}"
    done
}

if [ "${1:-}" = verify ]; then
    shift
    verify "$@"
    exit
fi

stage=$(realpath "$1") work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -days 2 -subj "/CN=Zorvan Now Playing test signing" 2>/dev/null
unset ZORVAN_SIGN_PASSWORD_FILE ZORVAN_SIGN_TIMESTAMP
export ZORVAN_SIGN_CERT=$work/cert.pem ZORVAN_SIGN_KEY=$work/key.pem
release() { "$root/packaging/release.sh" "$@"; }

# Signed and time-stamped.
(
    mkdir -p "$work/tsa"
    coproc TSA { exec python3 "$root/tests/release/timestamp_server.py" "$work/tsa"; }
    trap 'kill $TSA_PID 2>/dev/null || true' EXIT
    read -r port <&"${TSA[0]}"
    ZORVAN_SIGN_TIMESTAMP=http://127.0.0.1:$port release package "$stage" "$work/dist" \
        2>"$work/signed.log" || { cat "$work/signed.log" >&2; exit 1; }
)
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && unzip -q "$work/dist"/*.zip)
(cd "$work/unzipped" && sha256sum --quiet -c --ignore-missing "$work/dist/SHA256SUMS")
(cd "$work/dist" && sha256sum --quiet -c --ignore-missing SHA256SUMS)
verify "$work" "$work/dist"/*-setup.exe "$work/unzipped/zorvan.dll"

# The lines a command printed on standard error, progress ("==> ") and listings ("    ") aside;
# its exit status.
run() { # EXPECTED-STATUS LOG COMMAND...
    local expected=$1 log=$2
    shift 2
    local status=0
    "$@" 2>"$log.all" >/dev/null || status=$?
    grep -vE '^(==> |    )' "$log.all" >"$log" || true
    [ "$status" = "$expected" ] ||
        fail "$* exited $status, not $expected: $(cat "$log.all")"
}
one_line_naming() { # LOG TEXT
    [ "$(wc -l <"$1")" = 1 ] && grep -qF -- "$2" "$1" ||
        fail "not one line naming $2: $(cat "$1")"
}

# A time-stamp server that does not answer: a loopback port that nothing listens on.
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
run 3 "$work/unreachable" env ZORVAN_SIGN_TIMESTAMP="http://127.0.0.1:$closed" \
    "$root/packaging/release.sh" package "$stage" "$work/unreachable-dist"
one_line_naming "$work/unreachable" "http://127.0.0.1:$closed"
[ ! -e "$work/unreachable-dist" ] || fail "a release that could not be signed left $work/unreachable-dist"
say "an unreachable time-stamp server: one line, naming it"

# The same key under a password, its file, and a file with another password.
openssl pkey -in "$work/key.pem" -aes-128-cbc -passout pass:right -out "$work/locked-key.pem"
printf 'right\n' >"$work/password"
printf 'wrong\n' >"$work/wrong-password"

# Signed without a time stamp (with the key under its password): it verifies, and the release
# said when it stops doing so.
run 0 "$work/untimed" env ZORVAN_SIGN_KEY="$work/locked-key.pem" \
    ZORVAN_SIGN_PASSWORD_FILE="$work/password" "$root/packaging/release.sh" package "$stage" \
    "$work/untimed-dist"
one_line_naming "$work/untimed" "stop verifying when the certificate expires"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/untimed-dist"/*-setup.exe 2>&1 |
    grep -qx 'Signature verification: ok' || fail "the release signed without a time stamp does not verify"
say "signed without a time stamp: verifies, and warns"

# Inputs that are not there or not what they should be: one line before anything is built.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/other-key.pem" 2>/dev/null
while IFS='|' read -r cert key password named; do
    run 2 "$work/inputs" env ZORVAN_SIGN_PASSWORD_FILE="$password" \
        "$root/zorvan.sh" dist --sign "$cert" "$key" "$work/never-built"
    one_line_naming "$work/inputs" "$named"
    ! grep -q 'building the release' "$work/inputs.all" || fail "$named: the build ran before the check"
    [ ! -e "$work/never-built" ] || fail "$named: a release was made"
done <<EOF2
$work/missing-cert.pem|$work/key.pem||$work/missing-cert.pem
$work/cert.pem|$work/missing-key.pem||$work/missing-key.pem
$work/key.pem|$work/key.pem||is not a PEM certificate
$work/cert.pem|$work/other-key.pem||does not belong to the certificate
$work/cert.pem|$work/key.pem|$work/missing-password|$work/missing-password
$work/cert.pem|$work/locked-key.pem||needs ZORVAN_SIGN_PASSWORD_FILE
$work/cert.pem|$work/locked-key.pem|$work/wrong-password|with the password in $work/wrong-password
EOF2
say "a missing or wrong certificate, key or password file: one line, before the build"
