#!/usr/bin/env bash
# Counts the wineserver requests that each installed file costs: the
# product's worker pass (fresh, then over what it wrote) and the two floors
# (bench_wine_floor.exe, without and with --keep-old), each on packages of
# N1 and N2 small files, from Wine's +server trace of that process alone.
# The difference between the two sizes over N2 - N1 is the cost per file,
# free of the fixed cost of a run. Under Wine nearly every request is a
# round trip to the wineserver, so this is where a file's time goes.
# Needs the packages and programs that scripts/bench.sh leaves in
# build/bench/work (run it once, e.g. MANY="200 400" MANY_ONLY=1).
#   scripts/bench-calls.sh [N1 N2]     (default 200 400)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n1=${1:-200} n2=${2:-400}
work=$root/build/bench/work
. "$root/scripts/wine-env.sh"
wine_use "$(wine_default_width)"
export WINEPREFIX=$work/wineprefix
unset DISPLAY
for n in "$n1" "$n2"; do
  [ -f "$work/many-$n.pak" ] || { echo "bench-calls: no $work/many-$n.pak: run MANY=\"$n1 $n2\" MANY_ONLY=1 scripts/bench.sh first" >&2; exit 2; }
done
cd "$work"
win() { echo "Z:${1//\//\\}"; }
trace=$(mktemp -d)
trap 'rm -rf "$trace"' EXIT
# A wineserver of its own for each run, so that its trace holds that run.
count() {  # count LABEL COMMAND...
  local label=$1; shift
  wineserver -k 2>/dev/null || true
  WINEDEBUG=+server "$@" 2> "$trace/server.txt" >/dev/null || true
  wineserver -w
  python3 "$root/bench/wine/server_calls.py" "$trace/server.txt" > "$trace/$label.txt"
}
for n in "$n1" "$n2"; do
  rm -rf out floor
  count "fresh-$n" wine ./bench_wine_extract.exe "many-$n.pak" "$(win "$work/out")" --whole
  count "upgrade-$n" wine ./bench_wine_extract.exe "many-$n.pak" "$(win "$work/out")" --whole
  count "floor-$n" wine ./bench_wine_floor.exe "$(win "$work/many-$n.pak")" "$(win "$work/floor")"
  count "keeping-floor-$n" wine ./bench_wine_floor.exe "$(win "$work/many-$n.pak")" "$(win "$work/floor")" --keep-old
done
rm -rf out floor
python3 - "$trace" "$n1" "$n2" <<'PY'
import sys
trace, n1, n2 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def load(label):
    d = {}
    for line in open(f"{trace}/{label}.txt"):
        c, name = line.split()
        d[name] = int(c)
    return d
cases = ["fresh", "floor", "upgrade", "keeping-floor"]
per = {}
for case in cases:
    a, b = load(f"{case}-{n1}"), load(f"{case}-{n2}")
    per[case] = {k: (b.get(k, 0) - a.get(k, 0)) / (n2 - n1) for k in set(a) | set(b)}
names = sorted({k for c in cases for k, v in per[c].items() if abs(v) >= 0.05},
               key=lambda k: -max(per[c].get(k, 0) for c in cases))
print(f"wineserver requests per file ({n2} files less {n1}, over {n2 - n1})")
print(f"{'request':24}" + "".join(f"{c:>15}" for c in cases))
for k in names:
    print(f"{k:24}" + "".join(f"{per[c].get(k, 0):15.2f}" for c in cases))
print(f"{'all':24}" + "".join(f"{sum(per[c].values()):15.2f}" for c in cases))
PY
