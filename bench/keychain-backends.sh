#!/usr/bin/env bash
# What git waits for on every fetch and push: `github-helper credential N get` with each keychain
# backend, beside the reference tools measured in the same run (`git credential-store get`, and
# `secret-tool lookup` of the same keyring item).
#
#   bench/keychain-backends.sh [BUILD_DIR]     (needs hyperfine, gnome-keyring, libsecret-tools)
#
# The keyring is a private GNOME Keyring on a private session bus (tests/support/keyring/keyring-session.sh);
# the file store lives in a temporary data folder. Prints hyperfine's table and writes it as
# Markdown to BUILD_DIR/keychain-backends.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
helper=$build/bin/github-helper
session=$root/tests/support/keyring/keyring-session.sh
service=com.pemberhollo.pellow.github.v1
runs=${RUNS:-300}

work=$(mktemp -d)
trap '"$session" stop "$work/keyring"; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data" "$work/norun"
export HOME=$work/home XDG_DATA_HOME=$work/data
unset DISPLAY WAYLAND_DISPLAY

printf 'protocol=https\nhost=github.com\npath=octo/notes.git\n' >"$work/request"
save='{"operation":"save","credential":{"accessToken":"ghu_bench","accountID":7,"login":"octo"}}'

# The file store: no session bus known.
printf '%s' "$save" | env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work/norun" "$helper" >/dev/null
printf 'https://x-access-token:ghu_bench@github.com\n' >"$work/git-credentials"

# The keyring.
"$session" start "$work/keyring"
address=$(sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' "$work/keyring/env")
printf '%s' "$save" | DBUS_SESSION_BUS_ADDRESS=$address XDG_RUNTIME_DIR="$work/keyring/run" "$helper" >/dev/null
DBUS_SESSION_BUS_ADDRESS=$address secret-tool lookup service "$service" account github-app |
  grep -q ghu_bench

hyperfine --warmup 20 --runs "$runs" --export-markdown "$build/keychain-backends.md" \
  -n "github-helper, file store" \
  "unset DBUS_SESSION_BUS_ADDRESS; XDG_RUNTIME_DIR=$work/norun $helper credential 7 get <$work/request" \
  -n "git credential-store get" \
  "git credential-store --file $work/git-credentials get <$work/request" \
  -n "github-helper, keyring" \
  "DBUS_SESSION_BUS_ADDRESS=$address XDG_RUNTIME_DIR=$work/keyring/run $helper credential 7 get <$work/request" \
  -n "secret-tool lookup" \
  "DBUS_SESSION_BUS_ADDRESS=$address secret-tool lookup service $service account github-app"
