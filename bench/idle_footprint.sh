#!/usr/bin/env bash
# Memory and CPU of the program idling in the tray under Xvfb with a private session bus and a
# stand-in notification host, first with the window closed, then with it open.
# Usage: bench/idle_footprint.sh [BUILD_DIR] [SECONDS_CLOSED] [SECONDS_OPEN] [RECORDING]
# RECORDING is "first" (the default: a first start, which makes the settings, recording off),
# "off" (a later start with recording off) or "on": a later start, recording, with a stand-in
# application's window in front and a private sound server with one null sink, so that every tick
# samples the window and asks the sound server what is audible.
# Prints resident memory (VmRSS, its file-backed and anonymous parts, and the proportional set
# size that counts shared library pages by share) and the share of one core used over each span.
# LUMORA_SMAPS=1 adds the resident memory per mapped file with the window closed (files of at
# least LUMORA_SMAPS_MIN kB, 200 unless told).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
closed=${2:-600}
open=${3:-60}
recording=${4:-first}
exe=$build/lumora
session=$build/tests/support/test_session
client=$build/tests/support/x_window_client
[[ -x $exe && -x $session ]] || { echo "build $exe and $session first" >&2; exit 1; }
case $recording in
  first | off) ;;
  on) [[ -x $client ]] || { echo "build $client first" >&2; exit 1; } ;;
  *) echo "RECORDING is first, off or on" >&2; exit 1 ;;
esac

# The X server, the session bus, the notification host and the sound server come from
# test_session, which runs this script again among them, with a private home, and stops them once
# it ends.
if [[ -z ${LUMORA_TEST_HOME:-} ]]; then
  services=(--display --bus --tray-host)
  [[ $recording == on ]] && services+=(--sound)
  exec "$session" "${services[@]}" -- bash "$0" "$@"
fi
work=$LUMORA_TEST_HOME
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

export LANG=C.UTF-8 NO_AT_BRIDGE=1 LUMORA_SITE_URL=http://127.0.0.1:9
if [[ $recording != first ]]; then
  mkdir -p "$work/data/app.lumora.desktop"
  printf '{"recording": %s, "deviceId": "4d0f7a3e"}\n' "$([[ $recording == on ]] && echo true || echo false)" \
    >"$work/data/app.lumora.desktop/settings.json"
fi
if [[ $recording == on ]]; then
  # The stand-in application keeps its window while its standard input stays open.
  mkfifo "$work/client.in"
  "$client" "Notes — idle footprint" <"$work/client.in" >"$work/client.out" &
  pids+=($!)
  exec 7>"$work/client.in"
  for _ in $(seq 50); do [[ -s $work/client.out ]] && break; sleep 0.1; done
  xprop -root -f _NET_ACTIVE_WINDOW 32x -set _NET_ACTIVE_WINDOW "$(head -n1 "$work/client.out")"
fi
"$exe" --hidden >"$work/lumora.out" 2>&1 &
app=$!
pids+=($app)
sleep 5

ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
hz=$(getconf CLK_TCK)
report() {  # name seconds
  local before after
  before=$(ticks)
  sleep "$2"
  after=$(ticks)
  local rss file anon
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$app/status")
  file=$(awk '/^RssFile/ {print $2}' "/proc/$app/status")
  anon=$(awk '/^RssAnon/ {print $2}' "/proc/$app/status")
  local pss
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$app/smaps_rollup")
  local cpu
  cpu=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$2" 'BEGIN {printf "%.3f", 100 * t / hz / s}')
  local children=""
  for child in $(pgrep -P "$app" || true); do
    children+=" child=$(cat /proc/$child/comm):$(awk '/^VmRSS/ {print $2}' /proc/$child/status)kB"
  done
  echo "$1 (recording $recording): ${2}s rss=${rss}kB (file ${file}kB, anon ${anon}kB) pss=${pss}kB" \
    "cpu=${cpu}% of one core${children}"
}

grep -q RegisterStatusNotifierItem "$work/tray-host.log" || echo "warning: the item did not register" >&2
report "window closed" "$closed"
if [[ -n ${LUMORA_SMAPS:-} ]]; then
  awk -v min="${LUMORA_SMAPS_MIN:-200}" '/^[0-9a-f]+-[0-9a-f]+ / {name=$6} /^Rss:/ {rss[name]+=$2}
    END {for (n in rss) if (rss[n] >= min) print "  " rss[n] "kB " (n == "" ? "[anonymous]" : n)}' \
    "/proc/$app/smaps" | sort -k1 -rn
fi
# The sound server's client is loaded by the first question about a sampled application.
if [[ $recording == on ]] && ! grep -q libpulse "/proc/$app/maps"; then
  echo "warning: the stand-in's window was not sampled" >&2
fi
"$exe" >/dev/null 2>&1  # a second start shows the first one's window
sleep 5
report "window open" "$open"
