#!/usr/bin/env bash
# The windowed client against the simulator: starts qor-server on its embedded demo configuration
# (127.0.0.1:8310) and opens orbelle's login dialog (the demo user is admin, password admin123).
# Ticking an identifier and pressing Start serves it over RTSP on the port of
# build/orbelle/headless/rtspgw.xml (8554). Quitting orbelle (its tray menu or the x button)
# stops the simulator too. Needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "window: orbelle's windows need a display (a desktop session, or ssh -X)" >&2
  exit 1
fi

bash tools/install-deps.sh
source tools/ccache-env.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$(nproc)" --target qor-server orbelle

port=8310
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "window: port $port is already in use; stop whatever listens there and retry" >&2
  exit 1
fi
echo "== starting qor-server (embedded demo configuration) on 127.0.0.1:$port"
"$build/qorserver/qor-server" > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

echo "== orbelle --server 127.0.0.1:$port (log in as admin / admin123)"
# The windows' pictures are in res/ beside the program, looked up in the current folder.
cd "$build/orbelle/headless"
./orbelle --server "127.0.0.1:$port"
