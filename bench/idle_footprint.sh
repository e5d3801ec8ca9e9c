#!/usr/bin/env bash
# Memory and CPU of the program idling in the tray under Xvfb with a private session bus: with the
# window closed, with it open, and once the window has gone again (the program alone, and with the
# processes it started: the window's process and its web processes); once for each kind of
# notification area, side by side: a stand-in StatusNotifierWatcher ("sni"), and no watcher but a
# stand-in X system tray ("xembed", as on bare X window managers).
# Usage: bench/idle_footprint.sh [BUILD_DIR] [SECONDS_CLOSED] [SECONDS_OPEN] [RECORDING] [TRAYS]
# RECORDING is "first" (the default: a first start, which makes the settings, recording off),
# "off" (a later start with recording off) or "on": a later start, recording, with a stand-in
# application's window in front and a private sound server with one null sink, so that every tick
# samples the window and asks the sound server what is audible.
# TRAYS is "sni xembed" (the default), "sni" or "xembed".
# Prints resident memory (VmRSS, its file-backed and anonymous parts, and the proportional set
# size that counts shared library pages by share) and the share of one core used over each span.
# LUMORA_SMAPS=1 adds the resident memory per mapped file with the window closed (files of at
# least LUMORA_SMAPS_MIN kB, 200 unless told).
# Under a Wayland compositor (WAYLAND_DISPLAY set, as `build/tests/support/test_session --sway --`
# sets it) the program runs on that desktop instead of a private X server, and "on" puts a native
# window in front (sway's focus command).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
closed=${2:-600}
open=${3:-60}
recording=${4:-first}
trays=${5:-sni xembed}
exe=$build/lumora
watcher=$build/tests/support/sni_stand_in_watcher
systray=$build/tests/e2e/shell/stand_in_system_tray
client=$build/tests/support/x_window_client
wayland=${WAYLAND_DISPLAY:+yes}
[[ -n $wayland ]] && client=$build/tests/support/wayland_window_client
[[ -x $exe && -x $watcher && -x $systray ]] || { echo "build $exe, $watcher and $systray first" >&2; exit 1; }
case $recording in
  first | off) ;;
  on) [[ -x $client ]] || { echo "build $client first" >&2; exit 1; } ;;
  *) echo "RECORDING is first, off or on" >&2; exit 1 ;;
esac

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z $wayland ]]; then
  Xvfb -noreset -nolisten tcp -displayfd 5 5>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$work/display")
fi

dbus-daemon --session --nofork --print-address=6 6>"$work/bus" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/bus ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export LANG=C.UTF-8 NO_AT_BRIDGE=1 LUMORA_SITE_URL=http://127.0.0.1:9
if [[ $recording == on ]]; then
  mkdir -p "$work/pulse"
  printf '%s\n' "load-module module-null-sink sink_name=bench" \
    "load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" >"$work/pulse/default.pa"
  HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse PULSE_RUNTIME_PATH=$work/pulse/runtime \
    PULSE_STATE_PATH=$work/pulse/state DBUS_SESSION_BUS_ADDRESS=unix:path=$work/pulse/no-bus \
    pulseaudio -n -F "$work/pulse/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -S $work/pulse/native ]] && break; sleep 0.1; done
  export PULSE_SERVER=unix:$work/pulse/native
  # The stand-in application keeps its window while its standard input stays open.
  mkfifo "$work/client.in"
  if [[ -n $wayland ]]; then
    "$client" org.example.Notes "Notes — idle footprint" <"$work/client.in" >"$work/client.out" &
  else
    "$client" "Notes — idle footprint" <"$work/client.in" >"$work/client.out" &
  fi
  pids+=($!)
  exec 7>"$work/client.in"
  for _ in $(seq 50); do [[ -s $work/client.out ]] && break; sleep 0.1; done
  if [[ -n $wayland ]]; then
    for _ in $(seq 50); do swaymsg '[app_id="org.example.Notes"] focus' >/dev/null 2>&1 && break; sleep 0.1; done
  else
    xprop -root -f _NET_ACTIVE_WINDOW 32x -set _NET_ACTIVE_WINDOW "$(head -n1 "$work/client.out")"
  fi
fi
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
  # The window runs in a process of its own, whose web processes are its children in turn.
  local children="" all_rss=$rss all_pss=$pss
  for child in $(descendants "$app"); do
    local child_rss child_pss
    child_rss=$(awk '/^Rss:/ {print $2}' "/proc/$child/smaps_rollup" 2>/dev/null || echo 0)
    child_pss=$(awk '/^Pss:/ {print $2}' "/proc/$child/smaps_rollup" 2>/dev/null || echo 0)
    all_rss=$((all_rss + child_rss))
    all_pss=$((all_pss + child_pss))
    children+=" child=$(cat "/proc/$child/comm" 2>/dev/null):${child_rss}kB"
  done
  echo "$tray: $1 (recording $recording): ${2}s rss=${rss}kB (file ${file}kB, anon ${anon}kB) pss=${pss}kB" \
    "cpu=${cpu}% of one core; with its processes rss=${all_rss}kB pss=${all_pss}kB${children}"
}

descendants() {  # pid
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}

# Stops one process of this script by its id and waits for it.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

for tray in $trays; do
  # Each state starts from the same data directory as the first.
  rm -rf "$work/data"
  export XDG_DATA_HOME=$work/data
  if [[ $recording != first ]]; then
    mkdir -p "$work/data/app.lumora.desktop"
    printf '{"recording": %s, "deviceId": "4d0f7a3e"}\n' "$([[ $recording == on ]] && echo true || echo false)" \
      >"$work/data/app.lumora.desktop/settings.json"
  fi
  case $tray in
    sni)
      "$watcher" >"$work/host.log" &
      host=$!
      ;;
    xembed)
      # The stand-in tray stays while its standard input stays open.
      rm -f "$work/host.in"
      mkfifo "$work/host.in"
      "$systray" <"$work/host.in" >"$work/host.log" &
      host=$!
      exec 8>"$work/host.in"
      ;;
    *) echo "TRAYS are sni and xembed" >&2; exit 1 ;;
  esac
  pids+=($host)
  for _ in $(seq 50); do grep -q ready "$work/host.log" 2>/dev/null && break; sleep 0.1; done

  "$exe" --hidden >"$work/lumora.out" 2>&1 &
  app=$!
  pids+=($app)
  sleep 5

  if [[ $tray == sni ]]; then
    grep -q RegisterStatusNotifierItem "$work/host.log" || echo "warning: the item did not register" >&2
  else
    grep -q docked "$work/host.log" || echo "warning: the icon did not dock" >&2
  fi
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
  # The window's process ends when the window is closed; ending it here lets the program see the
  # same end of its window, with no window manager needed to close it.
  for child in $(pgrep -P "$app" || true); do kill "$child" 2>/dev/null || true; done
  sleep 10
  report "window closed again" "$open"

  stop "$app"
  [[ $tray == xembed ]] && exec 8>&-
  stop "$host"
done
