#!/usr/bin/env bash
# Runs a command with an X display of its own. Tests that need the keyboard
# focus use it: under Wine a program loses its focus whenever another X
# client on the display takes the input focus, and other programs under test
# share the common display. Xvfb picks the free display number itself
# (-displayfd), so parallel runs cannot race for one.
set -uo pipefail
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do
  [ -s "$ready" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$ready" ]; then
  echo "own-display: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  rm -f "$ready"
  exit 1
fi
export DISPLAY=:$(head -n1 "$ready")
rm -f "$ready"
"$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
