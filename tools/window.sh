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

source tools/demo-server.sh
start_demo_server window orbelle

echo "== orbelle --server 127.0.0.1:$port (log in as admin / admin123)"
# The windows' pictures are in res/ beside the program, looked up in the current folder.
cd "$build/orbelle/headless"
./orbelle --server "127.0.0.1:$port"
