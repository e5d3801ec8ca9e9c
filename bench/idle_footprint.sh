#!/usr/bin/env bash
# Memory and CPU of the program idling in the tray under Xvfb with a private session bus and a
# stand-in notification host, first with the window closed, then with it open.
# Usage: bench/idle_footprint.sh [BUILD_DIR] [SECONDS_CLOSED] [SECONDS_OPEN]
# Prints resident memory (VmRSS, its file-backed and anonymous parts, and the proportional set
# size that counts shared library pages by share) and the share of one core used over each span.
# LUMORA_SMAPS=1 adds the resident memory per mapped file with the window closed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
closed=${2:-600}
open=${3:-60}
exe=$build/lumora
watcher=$build/tests/e2e/shell/sni_stand_in_watcher
[[ -x $exe && -x $watcher ]] || { echo "build $exe and $watcher first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -noreset -nolisten tcp -displayfd 5 5>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")

dbus-daemon --session --nofork --print-address=6 6>"$work/bus" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/bus ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

"$watcher" >"$work/watcher.log" &
pids+=($!)
for _ in $(seq 50); do grep -q ready "$work/watcher.log" 2>/dev/null && break; sleep 0.1; done

export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export LANG=C.UTF-8 NO_AT_BRIDGE=1 LUMORA_SITE_URL=http://127.0.0.1:9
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
  echo "$1: ${2}s rss=${rss}kB (file ${file}kB, anon ${anon}kB) pss=${pss}kB cpu=${cpu}% of one core${children}"
}

grep -q RegisterStatusNotifierItem "$work/watcher.log" || echo "warning: the item did not register" >&2
report "window closed" "$closed"
[[ -n ${LUMORA_SMAPS:-} ]] && awk '/^[0-9a-f]+-[0-9a-f]+ / {name=$6} /^Rss:/ {rss[name]+=$2} END {for (n in rss) if (rss[n] >= 200) print "  " rss[n] "kB " (n == "" ? "[anonymous]" : n)}' "/proc/$app/smaps" | sort -k1 -rn
"$exe" >/dev/null 2>&1  # a second start shows the first one's window
sleep 5
report "window open" "$open"
