#!/usr/bin/env bash
# Watches the simulator's demo cameras in qorview: starts qor-server on its embedded demo
# configuration and opens a 2x2 grid. Extra arguments go to qorview (for example
# --cameras 1,3,3:1,4 or --seconds 10 --screenshot grid.png). Without a display it runs
# under xvfb-run; give --seconds and --screenshot to see the result.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/demo-server.sh
start_demo_server view qorview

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
