#!/usr/bin/env bash
# What Lumora.exe costs on Windows, measured under Wine: the program idling in the tray with
# recording on and its window closed, beside a floor program of our own that only asks, every two
# seconds, for the window in front, its title, its process and the last input
# (bench/windows/footprint_floor.cpp). Both run in one Wine prefix made for the run, on an X server
# of their own; after a settling time, a meter inside the prefix reads each one's processor time
# over the span and its working set and private bytes at the end, and this script adds the
# memory and processor time of their Wine processes as Linux sees them. Both programs run as the
# installer ships them, stripped. Prints both and the ratios.
#
# Usage: bench/windows_footprint.sh [BUILD_DIR] [SECONDS] [SETTLE_SECONDS]
#   BUILD_DIR defaults to build-windows (scripts/build --windows), SECONDS to 120, SETTLE to 20.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-windows}
seconds=${2:-120}
settle=${3:-20}
exe=$build/Lumora.exe
floor=$build/bench/windows/bench_footprint_floor.exe
meter=$build/bench/windows/bench_footprint_meter.exe
[[ -f $exe && -f $floor && -f $meter ]] || { echo "build $exe, $floor and $meter first (scripts/build --windows)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-footprint-XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Windows programs open addresses through xdg-open; here nothing opens.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
xvfb=
cleanup() {
  WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/display")
wineboot --init >/dev/null 2>&1
# One virtual desktop with its notification area, as scripts/test-windows makes it.
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"Desktop"="Default"\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"Default"="1280x800"\n' >"$work/desktop.reg"
wine regedit /S "Z:${work//\//\\}\\desktop.reg" >/dev/null 2>&1
wineserver -k
wineserver -w

# Both as the installer ships a program: without debugging information, which Wine would
# otherwise read into memory with the image.
x86_64-w64-mingw32-strip -o "$work/Lumora.exe" "$exe"
x86_64-w64-mingw32-strip -o "$work/bench_footprint_floor.exe" "$floor"
exe=$work/Lumora.exe
floor=$work/bench_footprint_floor.exe

data=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/app.lumora.desktop
mkdir -p "$data"
printf '{\n  "recording": true,\n  "pausedUntilMs": null,\n  "deviceId": "0f0f0f0f",\n  "excluded": [],\n  "recognize": false,\n  "dayStartHour": 4\n}\n' >"$data/settings.json"
# No site: the sync worker has no account and makes no request.
LUMORA_SITE_URL=http://127.0.0.1:9 wine "$exe" --hidden >/dev/null 2>&1 &
wine "$floor" >/dev/null 2>&1 &
for _ in $(seq 300); do grep -q 'collector: ready' "$data/lumora.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'collector: ready' "$data/lumora.log" || { echo "Lumora.exe did not start: $(tail -n 3 "$data/lumora.log" 2>&1)" >&2; exit 1; }
sleep "$settle"

# The Linux processes of a Windows program of this prefix.
pids_of() {
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}
# Processor time of those processes' threads so far, in nanoseconds (schedstat's first field).
nanoseconds() {
  local total=0 pid task
  for pid in $(pids_of "$1"); do
    for task in /proc/"$pid"/task/*/schedstat; do total=$((total + $(cut -d ' ' -f 1 "$task" 2>/dev/null || echo 0))); done
  done
  echo "$total"
}
# Resident, proportional and private memory in kB, as Linux counts them for those processes.
memory() {
  local pid
  for pid in $(pids_of "$1"); do cat "/proc/$pid/smaps_rollup"; done |
    awk '/^Rss:/ {r += $2} /^Pss:/ {p += $2} /^Private_(Clean|Dirty):/ {v += $2}
         END {printf "linux_rss_kib=%d linux_pss_kib=%d linux_private_kib=%d", r, p, v}'
}
lumora='Lumora\.exe'
floor_name='bench_footprint_floor\.exe'
lumora_before=$(nanoseconds "$lumora")
floor_before=$(nanoseconds "$floor_name")
wine "$meter" "$seconds" Lumora.exe bench_footprint_floor.exe >"$work/meter.txt" 2>/dev/null
lumora_cpu=$(awk -v n=$(($(nanoseconds "$lumora") - lumora_before)) 'BEGIN {printf "%.1f", n / 1e6}')
floor_cpu=$(awk -v n=$(($(nanoseconds "$floor_name") - floor_before)) 'BEGIN {printf "%.1f", n / 1e6}')
{
  echo "Lumora.exe $(memory "$lumora") linux_cpu_ms=$lumora_cpu"
  echo "bench_footprint_floor.exe $(memory "$floor_name") linux_cpu_ms=$floor_cpu"
} >"$work/linux.txt"
# Windows' own view, as Wine gives it (Wine reports no private bytes, nor processor time, of
# another process), then Linux's.
tr -d '\r' <"$work/meter.txt"
cat "$work/linux.txt"
{ tr -d '\r' <"$work/meter.txt"; cat "$work/linux.txt"; } | awk -v span="$seconds" '
  { for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[$1, kv[1]] = kv[2] } }
  function ratio(key) { f = v["bench_footprint_floor.exe", key]; return f > 0 ? v["Lumora.exe", key] / f : 0 }
  END {
    printf "over %d s, Lumora.exe / floor: working set %.2f, linux rss %.2f, pss %.2f, private %.2f, cpu %.2f\n",
      span, ratio("working_set_kib"), ratio("linux_rss_kib"), ratio("linux_pss_kib"), ratio("linux_private_kib"),
      ratio("linux_cpu_ms")
  }'
