# Sourced: xvfb_start starts a private Xvfb and exports DISPLAY; xvfb_stop
# stops it. Xvfb picks a free display number itself (-displayfd), so parallel
# runs cannot race for one; a server that does not start is an error, and
# DISPLAY is then left alone.
xvfb_start() {
  local ready
  ready=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
  SETUP_XVFB_PID=$!
  local i
  for i in $(seq 200); do
    [ -s "$ready" ] && break
    kill -0 "$SETUP_XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$ready" ]; then
    echo "xvfb: Xvfb did not start" >&2
    kill "$SETUP_XVFB_PID" 2>/dev/null
    SETUP_XVFB_PID=
    rm -f "$ready"
    return 1
  fi
  export DISPLAY=:$(head -n1 "$ready")
  rm -f "$ready"
}
xvfb_stop() {
  if [ -n "${SETUP_XVFB_PID:-}" ]; then
    kill "$SETUP_XVFB_PID" 2>/dev/null
    wait "$SETUP_XVFB_PID" 2>/dev/null
  fi
  SETUP_XVFB_PID=
  return 0
}
