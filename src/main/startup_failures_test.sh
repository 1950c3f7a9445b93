#!/usr/bin/env bash
# Each start-up failure ends the process with status 101 and its message, before any window opens.
set -u
app="$1"
failures=0
check() {
  local label="$1" fault="$2" expected="$3"
  local out status
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY ZELKOR_TEST_STARTUP_FAULT="$fault" XDG_DATA_HOME="$(mktemp -d)" \
        XDG_CONFIG_HOME="$(mktemp -d)" timeout 20 "$app" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 101 ]; then
    echo "FAIL $label: exit status $status, expected 101"; failures=$((failures + 1)); return
  fi
  if ! grep -qF -- "$expected" <<<"$out"; then
    echo "FAIL $label: stderr was: $out"; failures=$((failures + 1)); return
  fi
  echo "ok   $label"
}
check "start-up thread" thread "unable to create thread with 8MiB stack: "
check "context build" context "the generated application context failed (panicked) during creation"
check "application start" app "error while running the Zelkor Agent Studio application: "
# Without a display the window cannot be created: the same third path, not a crash.
check "no display" none "error while running the Zelkor Agent Studio application: the display could not be opened"
exit $failures
