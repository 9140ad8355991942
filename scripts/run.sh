#!/usr/bin/env bash
# Builds and runs a development build of the shell whose hosted page is the
# small page in dev/, served on loopback.
#   scripts/run.sh                          run until the shell is quit
#   scripts/run.sh --screenshot out.png     save a screenshot after a few seconds, then quit
#   scripts/run.sh --screenshot out.png --seconds 8
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=47810
screenshot=""
seconds=6
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) screenshot=$(realpath -m "$2"); shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    *) echo "usage: scripts/run.sh [--screenshot FILE] [--seconds N]" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh"
build="$root/build/dev"
cmake -S "$root" -G Ninja -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLEWICK_HOSTED_URL="http://127.0.0.1:$port/" \
  -DBRINDLEWICK_TESTS=OFF -DBRINDLEWICK_BENCH=OFF >/dev/null
cmake --build "$build" --target brindlewick -j "$(nproc)"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/dev" >/dev/null 2>&1 &
pids+=($!)

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display here, starting Xvfb" >&2
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  read -r -t 10 -u "$fd" number || { echo "run: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  echo "run: Xvfb is on $DISPLAY" >&2
fi

if [ -z "$screenshot" ]; then
  "$build/brindlewick"
  exit $?
fi
"$build/brindlewick" &
shell=$!
sleep "$seconds"
import -display "$DISPLAY" -window root "$screenshot"
echo "run: screenshot saved to $screenshot" >&2
kill "$shell" 2>/dev/null || true
wait "$shell" 2>/dev/null || true
