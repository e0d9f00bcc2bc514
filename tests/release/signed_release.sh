#!/usr/bin/env bash
# The release signed as a publisher signs it, with a certificate made here and now and a
# time-stamp authority of the test's own on loopback; each file it signs verifies. Then what
# signing says when it cannot do what it was asked: a certificate, key or password file that is
# not there fails before anything is built, in one line, and so does a time stamp or password
# without a certificate; a time-stamp server that does not answer is named in one line, and one
# that stops answering part-way leaves the output folder as it was; a release signed without a
# time stamp says what that means; folder names a shell would read as commands stay names.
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

# COMMAND... with ZORVAN_SIGN_TIMESTAMP naming a time-stamp authority of the test's own, its
# certificate in FOLDER, which answers ANSWERS requests (every one, when empty) and then stops
# listening.
with_authority() { # FOLDER ANSWERS COMMAND...
    (
        folder=$1 answers=$2
        shift 2
        mkdir -p "$folder"
        coproc TSA { exec python3 "$root/tests/release/timestamp_server.py" "$folder" $answers; }
        trap 'kill $TSA_PID 2>/dev/null || true' EXIT
        read -r port <&"${TSA[0]}"
        ZORVAN_SIGN_TIMESTAMP=http://127.0.0.1:$port "$@"
    )
}

# Signed and time-stamped.
with_authority "$work/tsa" "" release package "$stage" "$work/dist" 2>"$work/signed.log" ||
    { cat "$work/signed.log" >&2; exit 1; }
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

# A time-stamp server that answers the DLL's signature and then no more, while makensis signs
# the uninstaller: exit 3 in one line, and the earlier release in OUT, with a file of the user's,
# as it was.
cp -a "$work/dist" "$work/part-way"
printf 'my notes\n' >"$work/part-way/notes.txt"
before=$(cd "$work/part-way" && find . -exec stat -c '%n %s %Y' {} + | sort && sha256sum .??* *)
run 3 "$work/part-way.log" with_authority "$work/tsa-once" 1 \
    "$root/packaging/release.sh" package "$stage" "$work/part-way"
one_line_naming "$work/part-way.log" "gave no time stamp"
[ "$(cd "$work/part-way" && find . -exec stat -c '%n %s %Y' {} + | sort && sha256sum .??* *)" = "$before" ] ||
    fail "a release whose time stamp failed part-way changed its output folder"
say "a time-stamp server that stops answering part-way: exit 3, one line, the output folder as it was"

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
report=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$work/untimed-dist"/*-setup.exe 2>&1) &&
    grep -qx 'Signature verification: ok' <<<"$report" || fail "the release signed without a time stamp does not verify"
say "signed without a time stamp: verifies, and warns"

# A checkout and an output folder whose names a shell reads as a command and a quote: makensis
# runs its signing command through a shell, which must see neither; the release lands in OUT.
odd="$work/it's \$(touch $work/injected)"
mkdir -p "$odd/build/release"
cp -r "$root/packaging" "$odd/"
cp -r "$root/announce" "$odd/" # the words the setup program lists
cp -r "$root/build/release/generated" "$odd/build/release/"
odd_out="$work/out \$(touch $work/injected) '"
run 0 "$work/odd" "$odd/packaging/release.sh" package "$stage" "$odd_out"
[ ! -e "$work/injected" ] || fail "a command in a folder's name ran while the release was signed"
(cd "$odd_out" && sha256sum --quiet -c --ignore-missing SHA256SUMS) || fail "the release in $odd_out does not check"
report=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$odd_out"/*-setup.exe 2>&1) &&
    grep -qx 'Signature verification: ok' <<<"$report" || fail "the setup program in $odd_out is not signed"
say "a checkout and an output folder named like shell commands: nothing run, the release signed there"

# Inputs that are not there or not what they should be, and a time stamp or password without a
# certificate and key (CERT and KEY empty: no --sign, none in the environment; TIMESTAMP: the
# --timestamp option, ENV-TIMESTAMP: ZORVAN_SIGN_TIMESTAMP): one line before anything is built.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/other-key.pem" 2>/dev/null
# (dist refuses an output folder under build/, where WORK is, before it looks at signing.)
outside=$(mktemp -d)
trap 'rm -rf "$outside"' EXIT
while IFS='|' read -r cert key password timestamp env_timestamp named; do
    options=()
    [ -z "$cert$key" ] || options+=(--sign "$cert" "$key")
    [ -z "$timestamp" ] || options+=(--timestamp "$timestamp")
    run 2 "$work/inputs" env -u ZORVAN_SIGN_CERT -u ZORVAN_SIGN_KEY \
        ZORVAN_SIGN_PASSWORD_FILE="$password" ZORVAN_SIGN_TIMESTAMP="$env_timestamp" \
        "$root/zorvan.sh" dist "${options[@]}" "$outside/never-built"
    one_line_naming "$work/inputs" "$named"
    ! grep -q 'building the release' "$work/inputs.all" || fail "$named: the build ran before the check"
    [ ! -e "$outside/never-built" ] || fail "$named: a release was made"
done <<EOF2
$work/missing-cert.pem|$work/key.pem||||$work/missing-cert.pem
$work/cert.pem|$work/missing-key.pem||||$work/missing-key.pem
$work/key.pem|$work/key.pem||||is not a PEM certificate
$work/cert.pem|$work/other-key.pem||||does not belong to the certificate
$work/cert.pem|$work/key.pem|$work/missing-password|||$work/missing-password
$work/cert.pem|$work/locked-key.pem||||needs ZORVAN_SIGN_PASSWORD_FILE
$work/cert.pem|$work/locked-key.pem|$work/wrong-password|||with the password in $work/wrong-password
|||http://127.0.0.1:9/ts||time-stamp server (http://127.0.0.1:9/ts) is named, but no certificate
||||http://127.0.0.1:9/ts|time-stamp server (http://127.0.0.1:9/ts) is named, but no certificate
||$work/password|||password file ($work/password) is named, but no certificate
EOF2
say "a missing or wrong certificate, key or password file, or a time stamp or password without a certificate: one line, before the build"
