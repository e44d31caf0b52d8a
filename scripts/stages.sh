# Stage timing for the test scripts: `stage NAME COMMAND...` runs one stage,
# prints "== NAME: N s" when it ends, and the table of every stage's time is
# printed when the script exits, passed or failed, so that a slow stage is
# seen at once. A stage that ran in the background is entered with
# `stage_record NAME SECONDS` when it is waited for.
stage_names=()
stage_seconds=()
stage_started=$(date +%s)

stage_record() {
  stage_names+=("$1")
  stage_seconds+=("$2")
}

stage() {
  local name=$1
  shift
  local start status=0
  start=$(date +%s)
  echo "== $name"
  "$@" || status=$?
  local took=$(($(date +%s) - start))
  if [ "$status" -ne 0 ]; then
    stage_record "$name (FAILED)" "$took"
    echo "== $name: FAILED (exit $status) after $took s"
    exit "$status"
  fi
  stage_record "$name" "$took"
  echo "== $name: $took s"
}

stage_table() {
  local i
  echo "== stage times"
  for i in "${!stage_names[@]}"; do
    printf '%6d s  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
  done
  printf '%6d s  %s\n' "$(($(date +%s) - stage_started))" "in all"
}
trap stage_table EXIT
