# A private X server for the desktop app under test. Sourced, not run.
#   zelkor_xvfb_start   # sets ZELKOR_XVFB_PID and ZELKOR_XVFB_DISPLAY (":N"); fails when Xvfb does not come up
#   zelkor_xvfb_stop

# Xvfb picks a free display itself and writes its number once it accepts clients.
zelkor_xvfb_start() {
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  ZELKOR_XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  ZELKOR_XVFB_DISPLAY=":$(tr -dc '0-9' <"$display_file")"
  rm -f "$display_file"
  [ "$ZELKOR_XVFB_DISPLAY" != ":" ] || { echo "Xvfb did not start." >&2; return 1; }
}

zelkor_xvfb_stop() {
  [ -n "${ZELKOR_XVFB_PID:-}" ] && kill "$ZELKOR_XVFB_PID" 2>/dev/null
  ZELKOR_XVFB_PID=
}
