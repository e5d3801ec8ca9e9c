#!/usr/bin/env bash
# The long form of the fuzz runs: every fuzz target of a LUMORA_FUZZ build for SECONDS each, JOBS
# at a time, each from a scratch copy of its seed corpus. Findings (crash-*, leak-*, timeout-*)
# stay in OUT/<target>/; the summary lists each target's executions and coverage.
#   tests/fuzz/run_campaign.sh [BUILD_DIR] [SECONDS] [JOBS] [OUT] [TARGET...]
# With TARGET names (without "fuzz_"), only those run.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-fuzz}" && pwd)
seconds=${2:-600}
jobs=${3:-12}
out=${4:-$(mktemp -d /tmp/lumora-fuzz.XXXXXX)}
shift $(($# < 4 ? $# : 4))
only=("$@")
mkdir -p "$out"
# Undefined behaviour is a finding like a crash, not a line in the log.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_one() {
  local program=$1 seconds=$2 out=$3 top=$4
  local name=${program##*/fuzz_}
  local seeds
  seeds=$(ls -d "$top"/tests/fuzz/*/corpus/"$name")
  rm -rf "${out:?}/$name"
  mkdir -p "$out/$name/corpus"
  cp -r "$seeds"/. "$out/$name/corpus/"
  cd "$out/$name"
  local status=0
  "$program" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/$name/" \
    corpus >"$out/$name.log" 2>&1 || status=$?
  echo "$status" >"$out/$name.status"
}
export -f run_one

programs=$(find "$build/tests/fuzz" -type f -name 'fuzz_*' -perm -u+x | sort)
if ((${#only[@]})); then
  programs=$(for name in "${only[@]}"; do grep "/fuzz_$name\$" <<<"$programs"; done)
fi
rm -f "$out"/*.log "$out"/*.status
echo "$programs" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$out" "$top"

failed=0
printf '%-22s %6s %12s %8s %8s %8s\n' target status executions exec/s cov ft
for log in "$out"/*.log; do
  name=$(basename "$log" .log)
  status=$(cat "$out/$name.status" 2>/dev/null || echo '?')
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-22s %6s %12s %8s %8s %8s\n' "$name" "$status" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}"
  [ "$status" = 0 ] || failed=1
done
echo "logs and findings: $out"
exit $failed
