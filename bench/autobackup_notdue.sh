#!/usr/bin/env bash
# What every log-on starts: a silent run whose script is not due, against the
# companion tool showing the same script, both timed as whole processes, in turns.
# Usage: bench/autobackup_notdue.sh [RUNS]   (BUILD_DIR picks the build folder, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="${BUILD_DIR:-$root/build}"
runs="${1:-300}"
cmake --build "$dir" --target mailstow mailstow-cli >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MAILSTOW_REGISTRY="$work/registry.db" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_DATA_HOME="$work/data" TMPDIR="$work"
# A run that starts the window system fails here, so the timing cannot hide one.
export QT_QPA_PLATFORM=no-such-platform
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
"$dir/src/cli/mailstow-cli" script create "$work/daily.oes" --backup-file "$work/OE.msw" \
    --identity "Main Identity:1,1,1,1,1,1" --identity "Work:1,0,0,1,0,0" >/dev/null
python3 - "$dir/src/app/mailstow" "$dir/src/cli/mailstow-cli" "$work/daily.oes" "$runs" <<'PY'
import hashlib, os, statistics, subprocess, sys, time

program, cli, script, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
silent = [program, "/S", script, "/I", "7"]
show = [cli, "script", "show", script]

def state():
    with open(script, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest(), os.stat(script).st_mtime_ns

def timed(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return took

before = state()
for _ in range(10):  # warm the page cache for both
    timed(silent)
    timed(show)
a, b = [], []
for _ in range(runs):
    a.append(timed(silent))
    b.append(timed(show))
if state() != before:
    sys.exit("the not-due run changed the script")
ma, mb = statistics.median(a), statistics.median(b)
print(f"not-due silent run   median {ma * 1000:7.2f} ms  (min {min(a) * 1000:.2f})")
print(f"mailstow-cli script show   median {mb * 1000:7.2f} ms  (min {min(b) * 1000:.2f})")
print(f"ratio {ma / mb:.2f} over {runs} runs each")
PY
