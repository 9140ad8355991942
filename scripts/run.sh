#!/usr/bin/env bash
# Builds and runs a development build of the shell whose hosted page is the
# demo page in dev/, served on loopback, with an update feed of its own.
#   scripts/run.sh                          run until the shell is quit
#   scripts/run.sh --screenshot out.png     save a screenshot of the window after a few
#                                           seconds (with a link, a shortcut press and an
#                                           offered update on the page), then quit
#   scripts/run.sh --screenshot out.png --seconds 8
#
# The development build differs from a release only in its configuration:
# the hosted page is http://127.0.0.1:47810/, the update feed is
# https://127.0.0.1:47811/latest.json, and update traffic trusts only a
# development certificate authority and accepts only packages signed with a
# development key, both made on the first run under build/dev/demo. The shell
# runs from a development bundle folder, which an installed update replaces.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
page_port=47810
feed_port=47811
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
demo="$build/demo"
mkdir -p "$demo"

# The development authority and signing key, once.
"$root/scripts/make-test-ca.sh" "$demo/ca"
if [ ! -s "$demo/keys/dev-signing.pub.b64" ]; then
  mkdir -p "$demo/keys"
  rm -f "$demo/keys/dev-signing.pub" "$demo/keys/dev-signing.key"
  minisign -G -W -p "$demo/keys/dev-signing.pub" -s "$demo/keys/dev-signing.key" >/dev/null
  base64 -w0 "$demo/keys/dev-signing.pub" > "$demo/keys/dev-signing.pub.b64"
  echo "run: made the development signing key in $demo/keys" >&2
fi

cmake -S "$root" -G Ninja -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLEWICK_HOSTED_URL="http://127.0.0.1:$page_port/" \
  -DBRINDLEWICK_UPDATE_ENDPOINT="https://127.0.0.1:$feed_port/latest.json" \
  -DBRINDLEWICK_UPDATE_CA_FILE="$demo/ca/ca.pem" \
  -DBRINDLEWICK_UPDATE_PUBKEY="$demo/keys/dev-signing.pub.b64" \
  -DBRINDLEWICK_TESTS=OFF -DBRINDLEWICK_BENCH=OFF >/dev/null
cmake --build "$build" --target brindlewick -j "$(nproc)"

# The development bundle folder, laid out afresh from this build each run.
bundle="$demo/bundle/Brindlewick"
rm -rf "$bundle"
mkdir -p "$bundle"
cp "$build/brindlewick" "$build/libbrindlewick-desktop.so" "$bundle/"
: > "$bundle/.brindlewick-bundle"

# The update the feed offers: this build as version 0.2.0, signed with the
# development key, made again whenever the build or the key changed.
feed="$demo/feed"
if [ ! -s "$feed/latest.json" ] || [ "$build/brindlewick" -nt "$feed/latest.json" ] ||
   [ "$build/libbrindlewick-desktop.so" -nt "$feed/latest.json" ] ||
   [ "$demo/keys/dev-signing.key" -nt "$feed/latest.json" ]; then
  release="$demo/release/Brindlewick"
  rm -rf "$demo/release" "$feed"
  mkdir -p "$release"
  cp "$build/brindlewick" "$build/libbrindlewick-desktop.so" "$release/"
  : > "$release/.brindlewick-bundle"
  printf '0.2.0\n' > "$release/VERSION"
  "$root/scripts/release.sh" --bundle "$release" --version 0.2.0 \
    --secret-key "$demo/keys/dev-signing.key" --public-key "$demo/keys/dev-signing.pub" \
    --base-url "https://127.0.0.1:$feed_port" --out "$feed" \
    --notes "Version 0.2.0 is a development update made by scripts/run.sh." >/dev/null </dev/null
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

python3 "$root/scripts/dev_servers.py" --page-port "$page_port" --feed-port "$feed_port" \
  --feed-dir "$feed" --ca-dir "$demo/ca" > "$demo/servers.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -qx ready "$demo/servers.log" && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$demo/servers.log" >&2; exit 1; }
  sleep 0.1
done
grep -qx ready "$demo/servers.log" || { echo "run: the loopback servers did not start" >&2; exit 1; }

# On a Wayland session the shell runs there, as GTK chooses by itself.
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: on the Wayland display $WAYLAND_DISPLAY" >&2
elif [ -z "${DISPLAY:-}" ]; then
  echo "run: no display here, starting Xvfb" >&2
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  read -r -t 10 -u "$fd" number || { echo "run: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  echo "run: Xvfb is on $DISPLAY" >&2
fi
# The tray and notifications need a session bus.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec {busfd}< <(exec dbus-daemon --session --nofork --print-address=1 2>/dev/null)
  pids+=($!)
  read -r -t 10 -u "$busfd" DBUS_SESSION_BUS_ADDRESS ||
    { echo "run: dbus-daemon did not start" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS
  echo "run: started a session bus of its own" >&2
fi

echo "run: the shell runs from the development bundle $bundle" >&2
echo "run: try a deep link from a second terminal: $bundle/brindlewick brindlewick://demo/hello" >&2
if [ -z "$screenshot" ]; then
  "$bundle/brindlewick"
  exit $?
fi

"$bundle/brindlewick" &
shell=$!
pids+=($shell)
sleep "$seconds"
# Something on each card: a link handed over by a second launch and a press of
# the page's shortcut.
"$bundle/brindlewick" brindlewick://demo/hello || true
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # Wayland lets no client press keys or read the screen of another.
  echo "run: no screenshot on a Wayland display" >&2
else
  xdotool key super+shift+k || true
  sleep 1
  window=$(xdotool search --onlyvisible --name '^Brindlewick$' 2>/dev/null | tail -n 1 || true)
  if [ -n "$window" ]; then
    import -display "$DISPLAY" -window "$window" "$screenshot"
  else
    import -display "$DISPLAY" -window root "$screenshot"
  fi
  echo "run: screenshot saved to $screenshot" >&2
fi
kill "$shell" 2>/dev/null || true
wait "$shell" 2>/dev/null || true
