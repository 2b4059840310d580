# Sourced by the scripts that show the simulator's demo cameras in a program of ours (view.sh,
# window.sh): builds the targets, starts qor-server on its embedded demo configuration on
# 127.0.0.1:$port and stops it when the script ends. Sets build, port and work.
#   start_demo_server NAME TARGET...
start_demo_server() {
  local name=$1
  shift
  bash tools/install-deps.sh
  source tools/ccache-env.sh
  build=${BUILD_DIR:-build}
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build "$build" -j"$(nproc)" --target qor-server "$@"

  port=8310
  work=$(mktemp -d)
  server_pid=""
  trap stop_demo_server EXIT
  trap 'exit 130' INT TERM

  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "$name: port $port is already in use; stop whatever listens there and retry" >&2
    exit 1
  fi
  echo "== starting qor-server (embedded demo configuration) on 127.0.0.1:$port"
  "$build/qorserver/qor-server" > "$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
}

stop_demo_server() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
