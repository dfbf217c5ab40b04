#!/usr/bin/env bash
# Runs a command with an X display of its own. Tests that need the keyboard
# focus use it: under Wine a program loses its focus whenever another X
# client on the display takes the input focus, and other programs under test
# share the common display.
set -uo pipefail
. "$(dirname "$0")/xvfb.sh"
xvfb_start || exit 1
"$@"
rc=$?
xvfb_stop
exit $rc
