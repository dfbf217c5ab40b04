# Sourced: xvfb_start starts a private Xvfb on a free display number and
# exports DISPLAY; xvfb_stop stops it. Nothing depends on the user's display.
xvfb_start() {
  local n=${SETUP_XVFB_FIRST:-91}
  while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  SETUP_XVFB_PID=$!
  local i
  for i in $(seq 100); do
    [ -e /tmp/.X11-unix/X$n ] && break
    sleep 0.05
  done
  export DISPLAY=:$n
}
xvfb_stop() {
  [ -n "${SETUP_XVFB_PID:-}" ] && kill "$SETUP_XVFB_PID" 2>/dev/null && wait "$SETUP_XVFB_PID" 2>/dev/null
  SETUP_XVFB_PID=
}
