#!/usr/bin/env bash
# The demo: installs what the project needs, builds the simulator and qorcli, starts the
# simulator with the demo configuration on 127.0.0.1:8310 and walks through a session:
# log in, server info, groups, cameras, channels, 5 s of one camera's stream, then 5 s of the same
# camera played through the engine (relay mode) and the frames it released checked with ffprobe.
# Stops by itself; the simulator is stopped on every exit path.
#   bash tools/demo.sh                  (BUILD_DIR=DIR to build elsewhere than build/)
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$(nproc)" --target qor-server qorcli

server_bin="$build/qorserver/qor-server"
qorcli_bin="$build/tools/qorcli/qorcli"
config=qorserver/config/demo.json
# The demo configuration's control port and admin password.
port=8310
export QOR_PASSWORD=admin123

work=$(mktemp -d)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

if port_open "$port"; then
  echo "demo: port $port is already in use; stop whatever listens there and retry" >&2
  exit 1
fi

echo "== starting qor-server --config $config"
"$server_bin" --config "$config" > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  port_open "$port" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "demo: qor-server exited: $(cat "$work/server.log")" >&2
    exit 1
  fi
  sleep 0.1
done
port_open "$port" || { echo "demo: qor-server did not open port $port" >&2; exit 1; }
cat "$work/server.log"

# qorcli "COLUMNS" ARGS...: one titled step of the walk-through.
qorcli() {
  local columns=$1
  shift
  echo
  echo "== qorcli $*    [$columns]"
  timeout 60 "$qorcli_bin" --server "127.0.0.1:$port" --user admin "$@"
}

qorcli "id name ip port state user desc" info
qorcli "id server name state desc" groups
qorcli "id group name ip state extInfo desc" cameras
for camera in $(timeout 60 "$qorcli_bin" --server "127.0.0.1:$port" cameras | cut -f1); do
  qorcli "id camera name word" channels "$camera"
done
qorcli "second packets bytes" stream 1:0 --seconds 5 --out "$work/stream.bin"

echo
echo "== what arrived (each packet kept after its 4-byte little-endian length)"
python3 - "$work/stream.bin" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
sizes, pos = [], 0
while pos + 4 <= len(data):
    (n,) = struct.unpack_from("<I", data, pos)
    sizes.append(n)
    pos += 4 + n
if not sizes:
    sys.exit("no packets arrived")
print(f"{len(sizes)} packets, {sum(sizes)} bytes, sizes {min(sizes)}..{max(sizes)} "
      f"(mean {sum(sizes) // len(sizes)})")
first = data[4:4 + min(sizes[0], 16)]
print("first packet begins:", " ".join(f"{b:02x}" for b in first))
PY
qorcli "frames lost recovered" relay 1:0 --seconds 5 --video-out "$work/relay.h264"
echo
echo "== ffprobe of the relayed H.264 stream (codec, size, frames)"
ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 \
  "$work/relay.h264"
echo
echo "demo finished"
