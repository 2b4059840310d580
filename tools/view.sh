#!/usr/bin/env bash
# Watches the simulator's demo cameras in qorview: starts qor-server on its embedded demo
# configuration and opens a 2x2 grid. Extra arguments go to qorview (for example
# --cameras 1,3,3:1,4 or --seconds 10 --screenshot grid.png). Without a display it runs
# under xvfb-run; give --seconds and --screenshot to see the result.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
source tools/ccache-env.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$(nproc)" --target qor-server qorview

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
  echo "view: port $port is already in use; stop whatever listens there and retry" >&2
  exit 1
fi
echo "== starting qor-server (embedded demo configuration) on 127.0.0.1:$port"
"$build/qorserver/qor-server" > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

args=(--server "127.0.0.1:$port" --grid 2x2 --cameras 1,2,3,4 "$@")
echo "== qorview ${args[*]}"
echo "   keys: Enter/double-click zoom, arrows focus, F full screen, S snapshot, Q quit"
export QOR_PASSWORD=${QOR_PASSWORD:-admin123}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "   (no display: running under xvfb-run)"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$build/tools/qorview/qorview" "${args[@]}"
else
  "$build/tools/qorview/qorview" "${args[@]}"
fi
