#!/usr/bin/env bash
# Peak resident memory of the native messaging relay for one frame of the largest size the
# browser may send (1 MiB), in the shapes that cost a JSON reader the most: openings nested as
# deep as the frame allows, and wide arrays and objects of tiny members. A valid message of the
# same size and a small one give the scale.
# Usage: bench/relay_footprint.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
exe=$build/lumora
[[ -x $exe ]] || { echo "build $exe first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import struct, sys
out, limit = sys.argv[1], 1048576
def write(name, body):
    assert len(body) <= limit, name
    open(f"{out}/{name}.bin", "wb").write(struct.pack("<I", len(body)) + body)
write("small", b'{"title":"x","focused":true}')
write("title_1MiB", b'{"title":"' + b"a" * (limit - 40) + b'","focused":true}')
write("nested_openings", b"[" * limit)
write("wide_numbers", b"[" + b"0," * ((limit - 2) // 2 - 1) + b"0]")
write("wide_arrays", b"[" + (b"[]," * ((limit - 2) // 3))[:-1] + b"]")
keys = b"".join(b'"%x":0,' % i for i in range(limit // 6))
write("wide_object", b"{" + keys[: limit - 2].rsplit(b",", 1)[0] + b"}")
PY
mkdir -p "$work/home"
for frame in small title_1MiB nested_openings wide_numbers wide_arrays wide_object; do
  HOME=$work/home XDG_DATA_HOME=$work/home/data /usr/bin/time -f "$frame: peak rss %M kB" \
    "$exe" chrome-extension://benchmark/ <"$work/$frame.bin" 2>&1 >/dev/null
done
