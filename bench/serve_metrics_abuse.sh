#!/usr/bin/env bash
# owtool serve's metrics server against hostile and unlucky clients, as the
# whole program: one sensor on owsim, --metrics on a port the system picks.
# Prints serve's resident memory around 10 MB of short header lines, the time
# of a scrape while four clients trickle a byte every half second and behind
# 100 idle connections, and how long SIGTERM takes during the trickles.
#
#   bench/serve_metrics_abuse.sh [BUILD_DIR]     (default: build)
#
# Targets: the header lines answered with 431 and the memory within 1 MiB of
# where it was; both scrapes under 100 ms, far from Prometheus's 10 s; the
# stop under a second, with status 0. Not part of CI (the unit tests in
# tools/owtool/serve/tests/metrics_server_test.cpp assert the behaviour);
# everything binds to 127.0.0.1.
set -u

BUILD=${1:-build}
OWSIM=$BUILD/tools/owsim/owsim
OWTOOL=$BUILD/tools/owtool/owtool
for exe in "$OWSIM" "$OWTOOL"; do
  [[ -x $exe ]] || { echo "serve_metrics_abuse: no $exe (build first, or give the build folder)" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

timeout 600 "$OWSIM" --device DS18B20:21.5 --link "$work/bus" </dev/null >"$work/sim.out" 2>&1 &
pids+=($!)
sleep 1
"$OWTOOL" --interval 1 --metrics 127.0.0.1:0 "$work/bus" serve >"$work/serve.out" 2>"$work/serve.err" &
serve=$!
pids+=("$serve")
for _ in $(seq 50); do
  grep -q '^owtool: metrics on ' "$work/serve.err" && break
  sleep 0.1
done
port=$(sed -n 's|^owtool: metrics on http://127\.0\.0\.1:\([0-9]*\)/metrics$|\1|p' "$work/serve.err")
[ -n "$port" ] || { echo "serve did not say its port: $(cat "$work/serve.err")" >&2; exit 1; }

timeout 120 python3 - "$port" "$serve" <<'PY'
import os, signal, socket, sys, threading, time
port, pid = int(sys.argv[1]), int(sys.argv[2])

def rss_kib():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

def scrape():
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
    answer = b""
    while True:
        got = s.recv(65536)
        if not got:
            break
        answer += got
    s.close()
    return answer.split(b"\r\n")[0].decode(), (time.monotonic() - start) * 1000

before = rss_kib()
s = socket.create_connection(("127.0.0.1", port), timeout=10)
flood = b"GET /metrics HTTP/1.1\r\n" + b"".join(b"X-%d: a\r\n" % i for i in range(1000000))
sent = 0
try:
    while sent < len(flood):
        sent += s.send(flood[sent:sent + 65536])
except OSError:
    pass  # refused before the end
try:
    status = s.recv(200).split(b"\r\n")[0].decode()
except OSError as e:
    status = "no answer (%s)" % e
s.close()
print("%.1f MB of header lines (%d sent): %s; serve's memory %d KiB before, %d KiB after"
      % (len(flood) / 1e6, sent, status, before, rss_kib()))

stop = False
def trickle():
    c = socket.create_connection(("127.0.0.1", port))
    try:
        for byte in b"GET /metrics HTTP/1.1\r\nX-Slow: " + b"a" * 100:
            if stop:
                break
            c.send(bytes([byte]))
            time.sleep(0.5)
    except OSError:
        pass  # dropped at its deadline
for _ in range(4):
    threading.Thread(target=trickle, daemon=True).start()
time.sleep(1)
print("a scrape while 4 clients trickle: %s in %.1f ms" % scrape())
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
print("a scrape behind 100 idle connections: %s in %.1f ms" % scrape())

time.sleep(0.5)
start = time.monotonic()
os.kill(pid, signal.SIGTERM)
while os.path.exists("/proc/%d" % pid) and "State:\tZ" not in open("/proc/%d/status" % pid).read():
    time.sleep(0.005)
print("SIGTERM during the trickles: serve ended after %.0f ms" % ((time.monotonic() - start) * 1000))
PY
wait "$serve"
echo "serve's exit status: $?"
