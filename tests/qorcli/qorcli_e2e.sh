#!/usr/bin/env bash
# End-to-end checks of qorcli against the simulator program on loopback ports it picks itself.
#   qorcli_e2e.sh QORCLI QOR_SERVER
# Every qorcli run is bounded by `timeout`; the simulator is stopped on every exit path.
set -u

QORCLI=${1:?usage: qorcli_e2e.sh QORCLI QOR_SERVER}
QOR_SERVER=${2:?usage: qorcli_e2e.sh QORCLI QOR_SERVER}
PASSWORD='e2e-Pass1'

work=$(mktemp -d)
srv_pid=""
bg_pid=""
cleanup() {
  [ -n "$bg_pid" ] && kill "$bg_pid" 2>/dev/null && wait "$bg_pid" 2>/dev/null
  if [ -n "$srv_pid" ]; then
    kill "$srv_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$srv_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$srv_pid" 2>/dev/null
    wait "$srv_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# --- the simulator -------------------------------------------------------------------------
cat > "$work/sim.json" <<'JSON'
{
  "server": { "name": "E2E Server", "bind": "127.0.0.1", "controlPort": 0, "infoPort": 0 },
  "users": [ { "name": "admin", "password": "e2e-Pass1" }, { "name": "guest", "password": "guest-pw" } ],
  "groups": [ { "id": 1, "name": "Front", "desc": "front side" }, { "id": 2, "name": "Back", "desc": "back side" } ],
  "cameras": [
    { "id": 1, "group": 1, "ip": "10.9.0.1", "name": "Door", "desc": "door cam", "channels": [
        { "id": 0, "name": "Door main", "codec": "h264", "resolution": "352x288", "fps": 25, "bitrateKbps": 256 },
        { "id": 1, "name": "Door sub", "codec": "h264", "resolution": "176x144", "fps": 10, "bitrateKbps": 64 } ] },
    { "id": 2, "group": 1, "ip": "10.9.0.2", "name": "Hall", "channels": [
        { "id": 0, "name": "Hall main", "codec": "h264", "resolution": "176x144", "fps": 10, "bitrateKbps": 64 } ] },
    { "id": 7, "group": 2, "ip": "10.9.0.7", "name": "Yard", "state": 1, "channels": [
        { "id": 0, "name": "Yard main", "codec": "h264", "resolution": "176x144", "fps": 10, "bitrateKbps": 64 } ] }
  ]
}
JSON

"$QOR_SERVER" --config "$work/sim.json" --control-port 0 --info-port 0 --admin-port 0 \
  > "$work/sim.out" 2> "$work/sim.err" &
srv_pid=$!
for _ in $(seq 100); do
  grep -q ' admin ' "$work/sim.out" 2>/dev/null && break
  kill -0 "$srv_pid" 2>/dev/null || break
  sleep 0.1
done
banner=$(head -n1 "$work/sim.out")
CONTROL=$(sed -n 's/.* control \([0-9]*\) .*/\1/p' <<< "$banner")
ADMIN=$(sed -n 's/.* admin \([0-9]*\).*/\1/p' <<< "$banner")
if [ -z "$CONTROL" ] || [ -z "$ADMIN" ]; then
  echo "simulator did not start: $(cat "$work/sim.out" "$work/sim.err")" >&2
  exit 1
fi
echo "simulator: $banner"
SERVER="127.0.0.1:$CONTROL"

# One line to the simulator's script port, its one-line answer on stdout.
sim_cmd() {
  python3 - "$ADMIN" "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall(sys.argv[2].encode() + b"\n")
data = b""
while not data.endswith(b"\n"):
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
print(data.decode().strip())
PY
}

# run NAME [qorcli args...]: stdout in $work/NAME.out, stderr in $work/NAME.err, status in $rc.
run() {
  local name=$1
  shift
  QOR_PASSWORD=$PASSWORD timeout 60 "$QORCLI" --server "$SERVER" "$@" > "$work/$name.out" 2> "$work/$name.err"
  rc=$?
}

expect_ok() {  # NAME
  if [ "$rc" -ne 0 ]; then
    fail "$1: exit $rc: $(cat "$work/$1.err")"
    return 1
  fi
  return 0
}

expect_fail() {  # NAME REASON-PART
  if [ "$rc" -eq 0 ]; then
    fail "$1: succeeded but should have failed"
  elif [ "$rc" -eq 124 ]; then
    fail "$1: timed out"
  elif ! grep -q -- "$2" "$work/$1.err"; then
    fail "$1: reason lacks \"$2\": $(cat "$work/$1.err")"
  elif [ "$(wc -l < "$work/$1.err")" -ne 1 ]; then
    fail "$1: reason is not one line: $(cat "$work/$1.err")"
  else
    pass "$1 fails with: $(cat "$work/$1.err")"
  fi
}

# check NAME PYTHON: runs PYTHON with `out` (stdout text) and `rows` (tab-split lines); an
# AssertionError fails the check.
check() {
  local name=$1
  if python3 - "$work/$name.out" "$2" <<'PY'; then pass "$name"; else fail "$name: $(cat "$work/$name.out")"; fi
import json, sys
out = open(sys.argv[1], encoding="utf-8").read()
rows = [l.split("\t") for l in out.splitlines()]
exec(sys.argv[2])
PY
}

# --- directory: text and JSON --------------------------------------------------------------
run info info && expect_ok info && check info "
assert len(rows) == 1, rows
r = rows[0]
assert int(r[0]) > 0 and r[1] == 'E2E Server' and r[2] == '127.0.0.1' and r[3] == '$CONTROL' and r[5] == 'admin', r
assert '$PASSWORD' not in out"

run info_json --json info && expect_ok info_json && check info_json "
j = json.loads(out)
assert len(j) == 1 and j[0]['name'] == 'E2E Server' and j[0]['port'] == $CONTROL and j[0]['user'] == 'admin', j
assert 'password' not in j[0] and '$PASSWORD' not in out"

run groups groups && expect_ok groups && check groups "
assert [(r[0], r[2], r[4]) for r in rows] == [('1', 'Front', 'front side'), ('2', 'Back', 'back side')], rows"

run groups_json --json groups && expect_ok groups_json && check groups_json "
j = json.loads(out)
assert [(g['id'], g['name']) for g in j] == [(1, 'Front'), (2, 'Back')], j"

run cameras cameras && expect_ok cameras && check cameras "
got = sorted((int(r[0]), int(r[1]), r[2], r[3], int(r[4])) for r in rows)
assert got == [(1, 1, 'Door', '10.9.0.1', 0), (2, 1, 'Hall', '10.9.0.2', 0), (7, 2, 'Yard', '10.9.0.7', 1)], got"

run cameras_g2_json --json cameras 2 && expect_ok cameras_g2_json && check cameras_g2_json "
j = json.loads(out)
assert [(c['id'], c['group'], c['name'], c['state']) for c in j] == [(7, 2, 'Yard', 1)], j"

run channels channels 1 && expect_ok channels && check channels "
assert [(r[0], r[1], r[2], r[3]) for r in rows] == [('0', '1', 'Door main', '0x000001'), ('1', '1', 'Door sub', '0x010001')], rows"

run channels_json --json channels 1 && expect_ok channels_json && check channels_json "
j = json.loads(out)
assert [(c['id'], c['camera'], c['name']) for c in j] == [(0, 1, 'Door main'), (1, 1, 'Door sub')], j"

# --- failures: each one non-zero with a one-line reason ------------------------------------
run unknown_group cameras 99 && expect_fail unknown_group "unknown group 99"
run unknown_camera channels 999 && expect_fail unknown_camera "unknown camera 999"
run unknown_channel stream 1:3 --seconds 1 && expect_fail unknown_channel "has no channel 3"

QOR_PASSWORD='wrong-pw' timeout 60 "$QORCLI" --server "$SERVER" info > "$work/badpw.out" 2> "$work/badpw.err"
rc=$?
expect_fail badpw "login refused"
grep -q 'wrong-pw' "$work/badpw.out" "$work/badpw.err" && fail "badpw: the password was printed"

free_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
QOR_PASSWORD=$PASSWORD timeout 60 "$QORCLI" --server "127.0.0.1:$free_port" groups \
  > "$work/unreach.out" 2> "$work/unreach.err"
rc=$?
expect_fail unreach "cannot reach server"

printf '%s\n' "$PASSWORD" > "$work/pwfile"
env -u QOR_PASSWORD timeout 60 "$QORCLI" --server "$SERVER" --user guest --password-file "$work/pwfile" info \
  > "$work/pwfile_guest.out" 2> "$work/pwfile_guest.err"
rc=$?
expect_fail pwfile_guest "login refused"  # admin's password does not open guest's account
printf '%s\r\n' 'guest-pw' > "$work/pwfile"
env -u QOR_PASSWORD timeout 60 "$QORCLI" --server "$SERVER" --user guest --password-file "$work/pwfile" info \
  > "$work/pwfile_ok.out" 2> "$work/pwfile_ok.err"
rc=$?
expect_ok pwfile_ok && check pwfile_ok "assert rows[0][5] == 'guest', rows"

# --- stream over each transport -------------------------------------------------------------
# The --out file must be whole records: 4-byte little-endian length, then the packet.
check_stream() {  # NAME FILE
  check "$1" "
import struct
lines = out.splitlines()
summary = lines[-1]
assert summary.startswith('packets=') and ' bytes=' in summary, summary
n = int(summary.split()[0].split('=')[1]); m = int(summary.split()[1].split('=')[1])
assert n > 0 and m > 0, summary
per_second = [l.split('\t') for l in lines[:-1]]
assert [int(p[0]) for p in per_second] == [1, 2, 3], per_second
assert 0 < sum(int(p[1]) for p in per_second) <= n, per_second
data = open('$2', 'rb').read()
pos = count = total = 0
while pos < len(data):
    assert pos + 4 <= len(data), 'truncated length at %d' % pos
    (length,) = struct.unpack_from('<I', data, pos)
    assert 17 <= length <= 2048, 'packet length %d at %d' % (length, pos)
    pos += 4 + length
    assert pos <= len(data), 'truncated packet'
    count += 1; total += length
assert (count, total) == (n, m), (count, total, n, m)"
}

for transport in udp tcp; do
  run "stream_$transport" --transport "$transport" stream 1:0 --seconds 3 --out "$work/$transport.bin" &&
    expect_ok "stream_$transport" && check_stream "stream_$transport" "$work/$transport.bin"
done
# --- dump: the files stream --out wrote, read back offline ---------------------------------
# One record per packet; this channel sends video only (no audio, no parity packets), so its
# sequence numbers rise by one 16-bit step at a time.
for transport in udp tcp; do
  [ -f "$work/$transport.bin" ] || continue
  packets=$(sed -n 's/^packets=\([0-9]*\) .*/\1/p' "$work/stream_$transport.out")
  run "dump_$transport" dump "$work/$transport.bin" && expect_ok "dump_$transport" && check "dump_$transport" "
assert len(rows) == int('${packets:-0}') > 0, (len(rows), '$packets')
assert all(len(r) == 16 for r in rows), rows[:3]
seqs = [int(r[0]) for r in rows]
assert all((b - a) % 65536 == 1 for a, b in zip(seqs, seqs[1:])), seqs
assert all(r[1] in ('2', '4', '6', '8', '56') and r[3] in ('whole', 'first', 'middle', 'last') for r in rows), rows[:3]
assert sum(int(r[15]) for r in rows) == len(open('$work/$transport.bin', 'rb').read()) - 4 * len(rows)"
done
if [ -f "$work/udp.bin" ]; then
  run dump_json --json dump "$work/udp.bin" && expect_ok dump_json && check dump_json "
j = json.loads(out)
assert len(j) == len(open('$work/dump_udp.out').read().splitlines()), len(j)
assert all(set(('seq', 'type', 'marker', 'flags', 'minutes', 'year', 'length')) <= set(r) for r in j), j[0]"
  # A file cut inside its last record: the whole records are printed, then the offset of the cut one.
  size=$(stat -c %s "$work/udp.bin")
  head -c $((size - 3)) "$work/udp.bin" > "$work/cut.bin"
  run dump_cut dump "$work/cut.bin" && expect_fail dump_cut "record at offset"
  whole=$(($(wc -l < "$work/dump_udp.out") - 1))
  [ "$(wc -l < "$work/dump_cut.out")" -eq "$whole" ] ||
    fail "dump_cut: $(wc -l < "$work/dump_cut.out") lines printed, expected the $whole whole records"
fi
run dump_missing dump "$work/no-such.bin" && expect_fail dump_missing "cannot open"
run dump_noarg dump && expect_fail dump_noarg "dump needs one file"
[ "$rc" -eq 2 ] || fail "dump_noarg: exit $rc, expected 2 (bad arguments)"

streams=$(sim_cmd streams)
if grep -q ':run:' <<< "$streams"; then fail "streams still running after qorcli ended: $streams"; else pass "streams released: $streams"; fi

# A stream that delivers nothing is a failure, not "packets=0" with success.
sim_cmd "udpmedia pause" > /dev/null
run stream_silent stream 2 --seconds 2 && expect_fail stream_silent "no media arrived from channel 2:0"
grep -q '^packets=0 bytes=0$' "$work/stream_silent.out" || fail "stream_silent: no zero summary: $(cat "$work/stream_silent.out")"
sim_cmd "udpmedia resume" > /dev/null

run stream_json --json stream 2 --seconds 2 && expect_ok stream_json && check stream_json "
j = json.loads(out)
assert [r['second'] for r in j[:-1]] == [1, 2] and j[-1]['summary'] is True and j[-1]['packets'] > 0, j"

# --- a camera command and its reply through the ack callback ------------------------------
run send send 1 TREADCONFIG --seconds 2 && expect_ok send && check send "
assert any(r[0] == '1' and r[1].startswith('TCONFIG ') and r[1].endswith(' 1 TREADCONFIG OK') for r in rows), rows"

run send_bad send 1 'TREADCONFIG' $'x\r\nQUIT' && expect_fail send_bad "control characters"
[ "$rc" -eq 2 ] || fail "send_bad: exit $rc, expected 2 (bad arguments)"

# --- events: an alarm raised through the script port, then the server dropping us ----------
QOR_PASSWORD=$PASSWORD timeout 60 "$QORCLI" --server "$SERVER" events --seconds 30 \
  > "$work/events.out" 2> "$work/events.err" &
bg_pid=$!
for _ in $(seq 40); do  # login takes a moment; raise until the event shows up
  sim_cmd "notice ALARM 5 1" > /dev/null
  grep -q $'^ALARM\t5\t1$' "$work/events.out" && break
  sleep 0.5
done
sim_cmd "drop admin" > /dev/null
wait "$bg_pid"
rc=$?
bg_pid=""
if grep -q $'^ALARM\t5\t1$' "$work/events.out"; then pass "events: ALARM 5 1 received"; else fail "events: no ALARM line: $(cat "$work/events.out")"; fi
if grep -q $'^SERVERLOST\t' "$work/events.out"; then pass "events: SERVERLOST reported"; else fail "events: no SERVERLOST line"; fi
expect_fail events "connection to the server lost"

# --- administration ---------------------------------------------------------------------------
run admin_users --json admin users && expect_ok admin_users && check admin_users "
j = json.loads(out)
assert len(j) == 2 and all(u['size'] == 176 for u in j), j
assert all(set(u['hex'][264:330]) == {'0'} for u in j), 'password bytes shown'
assert '$PASSWORD' not in out and 'guest-pw' not in out
assert 'e2e-Pass1'.encode().hex() not in out and b'guest-pw'.hex() not in out"

run admin_login_users admin login-users && expect_ok admin_login_users && check admin_login_users "
assert any(r[1] == '76' and 'admin' in r[2].split('|') for r in rows), rows  # our own session"

run admin_props admin server-props && expect_ok admin_props && check admin_props "
assert len(rows) == 1 and rows[0][1] == '208' and len(rows[0][3]) == 416, rows"

run admin_kick_bad admin kick 'a b' && expect_fail admin_kick_bad "must not contain spaces"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all qorcli end-to-end checks passed"
