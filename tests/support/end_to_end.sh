# What the end-to-end scripts share, sourced by each: a work folder, the
# processes they start (all ended at exit), failures counted, and waiting for
# a condition with a bound instead of sleeping for luck.

work=$(mktemp -d)
started=()  # every process the script started, ended at exit
failures=0

cleanup() {
  # TERM, not KILL: an X server that is killed leaves its socket behind for the next one to trip over.
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The simulator stands for hardware, which no load on the host delays: where
# this user may raise a priority (as root), it runs ahead of the other
# processes, the program under test among them, as a device would:
#   "${as_hardware[@]}" "$owsim" ... &
# (a simple command, so that $! is the simulator's own process).
as_hardware=()
[ "$(nice -n -10 nice 2>/dev/null)" = "-10" ] && as_hardware=(nice -n -10)

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds; false when the time is up.
wait_for() {
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
