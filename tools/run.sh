#!/usr/bin/env bash
# The main job: installs what the project needs, builds the Qor server simulator and the client
# program, starts the simulator on its embedded demo configuration (127.0.0.1:8310) and runs
# `orbelle --headless`, which logs in with build/orbelle/headless/rtspgw.xml, re-serves camera 1 over
# RTSP and runs the serial bridge. Prints the RTSP URL and the commands that open it; Ctrl-C stops
# both programs.
#   bash tools/run.sh             serve until Ctrl-C
#   bash tools/run.sh --check     also play 50 frames with ffmpeg, print what ffprobe sees, then stop
#   (BUILD_DIR=DIR to build elsewhere than build/, CAMERA=N to serve another camera)
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
[ "${1:-}" = "--check" ] && check=1

bash tools/install-deps.sh

build=${BUILD_DIR:-build}
camera=${CAMERA:-1}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$(nproc)" --target qor-server orbelle

server_bin="$build/qorserver/qor-server"
orbelle_bin="$build/orbelle/headless/orbelle"
config="$build/orbelle/headless/rtspgw.xml"
port=8310
rtsp_port=$(sed -n 's/.*port:rtsp="\([0-9]*\)".*/\1/p' "$config")

work=$(mktemp -d)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
for p in "$port" "$rtsp_port"; do
  if port_open "$p"; then
    echo "run: port $p is already in use; stop whatever listens there and retry" >&2
    exit 1
  fi
done

echo "== starting qor-server (embedded demo configuration) on 127.0.0.1:$port"
"$server_bin" > "$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do port_open "$port" && break; sleep 0.1; done
port_open "$port" || { echo "run: qor-server did not start: $(cat "$work/server.log")" >&2; exit 1; }

echo "== starting orbelle --headless --serve $camera (settings: $config)"
# orbelle's console goes to a log; it is printed when the program stops.
"$orbelle_bin" --headless --serve "$camera" > "$work/orbelle.log" 2>&1 &
pids+=($!)
url=""
for _ in $(seq 200); do
  url=$(sed -n 's/^RTSP URL: //p' "$work/orbelle.log")
  [ -n "$url" ] && break
  kill -0 "${pids[1]}" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "run: orbelle did not start serving:" >&2
  cat "$work/orbelle.log" >&2
  exit 1
fi

cat <<TEXT

Camera $camera is served at

    $url

Open it with
    ffplay -rtsp_transport tcp $url
    vlc $url            (VLC refuses to run as root; use an ordinary user)
Serial bridge: UDP 14551 in, UDP 255.255.255.255:14550 out, TCP 5760.
TEXT

if [ "$check" = 1 ]; then
  echo
  echo "== ffprobe $url"
  timeout 60 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name,width,height -of csv=p=0 "$url"
  echo "== ffmpeg: 50 frames over UDP"
  # Pictures before the first key frame cannot be decoded; ffmpeg counts the ones it could.
  frames=$(timeout 60 ffmpeg -v quiet -rtsp_transport udp -i "$url" -frames:v 50 -f null - -progress pipe:1 |
    sed -n 's/^frame=//p' | tail -1)
  echo "decoded ${frames:-0} frames"
  echo "check finished"
  exit 0
fi
echo "Ctrl-C stops the simulator and orbelle."
wait "${pids[1]}" || true
echo "orbelle ended:"
cat "$work/orbelle.log"
