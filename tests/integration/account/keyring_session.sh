#!/bin/sh
# Runs a test program inside a private session bus with its own gnome-keyring, unlocked with a
# throwaway password, and a private home so that no real keyring is touched.
# Usage: keyring_session.sh <program> [arguments...]
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf "test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  # The daemon has taken the secrets name on the bus once secret-tool can talk to it.
  tries=0
  until secret-tool search --all nothing nothing >/dev/null 2>&1 || [ $tries -ge 100 ]; do
    tries=$((tries + 1)); sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit $status
' keyring-session "$@"
