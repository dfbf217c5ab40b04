#!/usr/bin/env bash
# Benchmarks of the packed-data layer and setuppack, each figure against its
# peer in the same run, on a generated mixed corpus (text, binary-like,
# incompressible). Release build in build/bench; inputs cached there.
#   scripts/bench.sh [CORPUS_MB]      (default 256)
#   BIG_MB=1024 (default): size of the package for the memory run; 0 skips it
#   RUNS=5: timed runs per command, the best one counts
#   MANY="1000 6000" (default): file counts of the many-small-files case
#     under Wine; "" skips it. MANY_RUNS=3: the pairs run side by side for
#     each of its figures (the median of their ratios counts).
#   MANY_ONLY=1: only the many-small-files case.
#   JOURNAL_ONLY=1: only the run journal's cost: an upgrade over an
#     installed copy, with and without the journal, of the corpus package
#     and of JOURNAL_MANY="6000" (default) small files; JOURNAL_RUNS=5 pairs.
#   LARGE_ONLY=1: only the large product: LARGE_MB=240 (default) of mixed
#     files installed by Setup.exe /install /S next to the write floor and
#     to NSIS, LARGE_RUNS=3 rounds (medians), and the pass at 1, 2, 4 and 8
#     block threads, whole and its reading and expanding alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-256}
big=${BIG_MB:-1024}
runs=${RUNS:-5}
many=${MANY-1000 6000}
many_runs=${MANY_RUNS:-3}
many_only=${MANY_ONLY:-0}
journal_only=${JOURNAL_ONLY:-0}
journal_many=${JOURNAL_MANY-6000}
journal_runs=${JOURNAL_RUNS:-5}
large_only=${LARGE_ONLY:-0}
large_mb=${LARGE_MB:-240}
large_runs=${LARGE_RUNS:-3}
build=$root/build/bench
work=$build/work
mkdir -p "$work"

bash "$root/scripts/build.sh" bench setuppack bench_decoder make_corpus bench_extract >/dev/null
tool=$build/tools/setuppack/setuppack
# The width this host runs under Wine: 32-bit where Wine's 32-bit loader runs.
. "$root/scripts/wine-env.sh"
width=$(wine_default_width)

corpus() {  # corpus MB -> directory
  local dir=$work/corpus-$1
  if [ ! -f "$dir.done" ]; then
    rm -rf "$dir"; mkdir -p "$dir"
    "$build/bench/make_corpus" "$dir" "$1"
    touch "$dir.done"
  fi
  echo "$dir"
}

now() { date +%s.%N; }
# Preparations run before each timed run (no strings are evaluated).
fresh_out() { rm -rf "$out"; mkdir -p "$out"; }
no_out() { rm -rf "$out"; }
no_pak() { rm -f "$work/p.pak"; }
# best_time OUTVAR PREP -- COMMAND...: best elapsed seconds of $runs runs,
# PREP (a function or command) before each.
best_time() {
  local var=$1 prep=$2; shift 3
  local best=
  for ((i = 0; i < runs; i++)); do
    "$prep"
    local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now)
    best=$(awk -v a="$t0" -v b="$t1" -v best="$best" 'BEGIN { t = b - a; if (best == "" || t < best) best = t; print best }')
  done
  printf -v "$var" '%s' "$best"
}
max_rss_kib() { /usr/bin/time -f %M -o "$work/rss.txt" "$@" >/dev/null; cat "$work/rss.txt"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v op="$2" -v t="$3" 'BEGIN { ok = (op == "<=") ? r <= t : (op == "<") ? r < t : r >= t; print ok ? "met" : "MISSED" }'; }
# Wine without a display; `wine` is wine-env.sh's function, which env(1)
# would not find.
no_display() { (unset DISPLAY; "$@"); }
winpath() { echo "Z:${1//\//\\}"; }
# Under wine_use: a copy of the template in $work/wineprefix, its wineserver
# started by a program that does nothing, so that no timed run pays for the
# start. With "shown", that program sees the display: Wine's desktop belongs
# to the prefix's first program, and windows of a prefix started without a
# display never show.
fresh_prefix() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work/wineprefix"; copy_prefix "$SETUP_WINE_TEMPLATE" "$work/wineprefix"
  if [ "${1:-}" = shown ]; then wine "$work/bench_wine_floor.exe" >/dev/null 2>&1 || true
  else no_display wine "$work/bench_wine_floor.exe" >/dev/null 2>&1 || true; fi
}
# The Wine programs of that width, beside the packages they read.
wine_programs() {
  if [ "$width" = 32 ]; then echo "product extraction under Wine: the 32-bit build"
  else echo "product extraction under Wine: the 64-bit build, since $(wine_why_not32)"; fi
  bash "$root/scripts/build.sh" "win$width" bench_wine_extract bench_wine_floor >/dev/null
  cp "$root/build/win$width/bench/wine/bench_wine_extract.exe" "$root/build/win$width/bench/wine/bench_wine_floor.exe" "$work/"
}
results=()
report() {  # name value op target unit-note
  local v; v=$(verdict "$2" "$3" "$4")
  results+=("$(printf '%-58s %10s   target %s %s   %s' "$1" "$2" "$3" "$4" "$v")")
}

if [ "$many_only" != 1 ] && [ "$journal_only" != 1 ] && [ "$large_only" != 1 ]; then
dir=$(corpus "$size")
bytes=$(du -sb "$dir" | cut -f1)
echo "corpus: $dir, $((bytes >> 20)) MiB in $(ls "$dir" | wc -l) files, $(nproc) cores"
# Other work on the machine skews every timing: say how busy it was.
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# 1. Decoder: the product's zlib path against a single reused inflater.
"$build/bench/bench_decoder" --benchmark_format=csv 2>/dev/null > "$work/decoder.csv"
bps() { awk -F, -v n="$1" '{ name = $1; gsub(/"/, "", name); sub(/\/.*/, "", name) } name == n { print $6 }' "$work/decoder.csv"; }
product=$(bps ProductDecoder); peer=$(bps ReusedInflater); inmem=$(bps DecompressStreamInMemory)
echo "decoder MB/s: product $(awk -v x="$product" 'BEGIN{printf "%.0f", x/1e6}'), in-memory $(awk -v x="$inmem" 'BEGIN{printf "%.0f", x/1e6}'), reused inflater $(awk -v x="$peer" 'BEGIN{printf "%.0f", x/1e6}')"
report "product decoder / reused zlib inflater (throughput)" "$(ratio "$product" "$peer")" ">=" 0.95

# 2. Inputs for the whole-program runs, all made from the same files.
tar -C "$dir" -cf "$work/corpus.tar" .
gzip -6 -c "$work/corpus.tar" > "$work/corpus.tgz"
gzip -9 -c "$work/corpus.tar" > "$work/corpus.tar.gz9"
"$tool" package "$work/corpus.pak" "$dir" --threads 2 --quiet
"$tool" package "$work/corpus-best.pak" "$dir" --level 12 --quiet

# 3. Extraction.
out=$work/out
best_time t_tgz fresh_out -- tar -xzf "$work/corpus.tgz" -C "$out"
best_time t_tar fresh_out -- tar -xf "$work/corpus.tar" -C "$out"
best_time t_sp no_out -- "$tool" extract "$work/corpus.pak" "$out"
diff -rq "$dir" "$out" >/dev/null || { echo "extract output differs from the corpus"; exit 1; }
rss=$(no_out; max_rss_kib "$tool" extract "$work/corpus.pak" "$out")
rm -rf "$out"
echo "extract seconds: setuppack $t_sp, tar -xzf $t_tgz, tar -xf $t_tar; setuppack max RSS ${rss} KiB"
report "setuppack extract / tar -xzf (time)" "$(ratio "$t_sp" "$t_tgz")" "<=" 0.25
report "setuppack extract / tar -xf of the plain tar (time)" "$(ratio "$t_sp" "$t_tar")" "<=" 1.5

# 4. Packing: default level on 2 cores against gzip -6 of the tar.
best_time t_pack no_pak -- "$tool" package "$work/p.pak" "$dir" --threads 2 --quiet
best_time t_gzip true -- gzip -6 -c "$work/corpus.tar"
size_pak=$(stat -c %s "$work/corpus.pak"); size_best=$(stat -c %s "$work/corpus-best.pak")
size_gz9=$(stat -c %s "$work/corpus.tar.gz9"); size_gz6=$(stat -c %s "$work/corpus.tgz")
echo "package seconds: setuppack $t_pack, gzip -6 $t_gzip"
echo "sizes: package $size_pak, package --level 12 $size_best, gzip -6 $size_gz6, gzip -9 $size_gz9"
report "setuppack package throughput / gzip -6 (2 threads)" "$(ratio "$t_gzip" "$t_pack")" ">=" 4
report "setuppack package size / gzip -9 size (default level)" "$(ratio "$size_pak" "$size_gz9")" "<=" 1.09
report "setuppack package size / gzip -9 size (--level 12)" "$(ratio "$size_best" "$size_gz9")" "<=" 1.07

# 5. Peak memory of extraction with a large package.
# The product's own extraction under Wine (the real worker pass, hand-offs
# and records included) against the same zlib code natively on one thread.
best_time t_native fresh_out -- "$build/bench/bench_extract" "$work/corpus.pak" "$out"
diff -rq "$dir" "$out" >/dev/null || { echo "native product extraction differs from the corpus"; exit 1; }
rm -rf "$out"
wine_programs
(
  wine_use "$width"
  bash "$root/scripts/wine-template.sh" "$width"
  rm -rf "$work/wineprefix"
  copy_prefix "$SETUP_WINE_TEMPLATE" "$work/wineprefix"
  export WINEPREFIX=$work/wineprefix
  best=
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/wine-out"
    t=$(no_display wine "$work/bench_wine_extract.exe" corpus.pak "Z:${work//\//\\}\\wine-out" | tr -d '\r')
    best=$(awk -v t="$t" -v best="$best" 'BEGIN { if (best == "" || t < best) best = t; print best }')
  done
  wineserver -k
  echo "$best" > "$work/wine-extract.txt"
)
t_wine=$(cat "$work/wine-extract.txt")
diff -rq -x UnInstall.ini "$dir" "$work/wine-out" >/dev/null || { echo "extraction under Wine differs from the corpus"; exit 1; }
echo "product extraction seconds: under Wine $t_wine, natively (zlib, one thread) $t_native"
report "product extraction under Wine (${width}-bit) / native zlib one thread (time)" "$(ratio "$t_wine" "$t_native")" "<=" 1.5

if [ "$big" -gt 0 ]; then
  bigdir=$(corpus "$big")
  [ -f "$work/big.pak" ] || "$tool" package "$work/big.pak" "$bigdir" --quiet
  rss_big=$(rm -rf "$out"; max_rss_kib "$tool" extract "$work/big.pak" "$out")
  rm -rf "$out"
  echo "big package: $(($(stat -c %s "$work/big.pak") >> 20)) MiB packed, $big MiB expanded, max RSS ${rss_big} KiB"
  report "setuppack extract peak memory, ${big} MiB package (MiB)" "$(awk -v k="$rss_big" 'BEGIN{printf "%.1f", k/1024}')" "<=" 16
fi

fi

# 6. Many small files under Wine: packages of N files of 200 random bytes.
# Each figure is a pair run side by side, product then floor, so both meet
# the same load; a figure is the median of the pairs' ratios.
#  - fresh: the product's whole worker pass into an empty directory against
#    the floor (the same files, each a temporary file moved over its target,
#    nothing else);
#  - upgrade: the pass again over what it wrote against the floor that can
#    put the old files back (a hard link per old file, deleted at the end);
#  - with a run log: the fresh pass keeping a log, against the pass without;
#  - windowed: Setup.exe's install wizard driven from outside on a private
#    Xvfb, from the click that starts the work to the finished page, against
#    the floor;
#  - the peer: Setup.exe /install /S from a setup folder against an NSIS
#    installer (makensis, zlib, /S) of the same files, whole processes, where
#    Debian's nsis is installed.
many_package() {  # many_package N -> package name in $work
  local n=$1 src=$work/many-$1
  if [ ! -f "$src.done" ]; then
    rm -rf "$src"; mkdir -p "$src"
    head -c $((n * 200)) /dev/urandom > "$work/many.bin"
    split -b 200 -a 5 -d "$work/many.bin" "$src/f"
    rm -f "$work/many.bin"
    "$tool" package "$work/many-$n.pak" "$src" --quiet
    touch "$src.done"
  fi
  echo "many-$n.pak"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# A setup folder that installs many-N.pak into %app%, and the NSIS installer
# of the same files.
many_setup_folder() {  # many_setup_folder N
  local n=$1 d=$work/many-desc-$1
  rm -rf "$d" "$work/many-setup-$n"; mkdir -p "$d/packages/many.pak"
  cp "$work/many-$n/"* "$d/packages/many.pak/"
  printf '[System]\ncaption=bench\npath=bench\nsize=1 MB\nprogram=bench\nver=V1.0\n[getfile]\nfile1=many.pak\n[SetupFile]\nfile1=%%app%%\n[desktop]\nname=bench\npoint=%%app%%\\f00000\n' > "$d/setup.ini"
  "$tool" folder --program "$root/build/win$width/bin/Setup.exe" "$d" "$work/many-setup-$n" --quiet >/dev/null
}
nsis_peer() {  # nsis_peer N -> builds $work/many-nsis-N.exe
  local n=$1 target=x86-unicode
  [ "$width" = 64 ] && target=amd64-unicode  # the width this host's Wine runs
  cat > "$work/many-$n.nsi" <<NSI
Unicode true
Target $target
SetCompressor zlib
Name "bench"
OutFile "$work/many-nsis-$n.exe"
InstallDir "C:\\peer"
RequestExecutionLevel user
SilentInstall silent
Section
  SetOutPath "\$INSTDIR"
  File "$work/many-$n/*"
SectionEnd
NSI
  makensis -V1 "$work/many-$n.nsi" >/dev/null
}
if [ -n "$many" ] && [ "$journal_only" != 1 ] && [ "$large_only" != 1 ]; then
  for n in $many; do many_package "$n" >/dev/null; done
  wine_programs
  bash "$root/scripts/build.sh" "win$width" Setup uidriver >/dev/null
  cp "$root/build/win$width/tools/uidriver/uidriver.exe" "$work/"
  have_nsis=0
  if command -v makensis >/dev/null; then have_nsis=1; else echo "makensis not installed (Debian's nsis): no peer figure"; fi
  for n in $many; do
    many_setup_folder "$n"
    [ "$have_nsis" = 1 ] && nsis_peer "$n"
  done
  echo "many small files, $many_runs pairs a figure, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  (
    wine_use "$width"
    bash "$root/scripts/wine-template.sh" "$width"
    export WINEPREFIX=$work/wineprefix
    # The windowed install shows its wizard on a private display.
    . "$root/scripts/xvfb.sh"
    xvfb_start
    trap xvfb_stop EXIT
    ui() { wine "$work/uidriver.exe" --utf8 "$@"; }
    # windowed N: the install wizard driven from outside as a user would,
    # timed from the click that starts the work to the finished page; the
    # driver's own start and its 50 ms polling count against the product.
    shown() {  # shown TEXT: waits until the wizard's label of that text shows
      local i
      for i in $(seq 100); do
        ui state --class TFrmSet --text "$1" 2>/dev/null | grep -q 'visible=1' && return 0
        sleep 0.1
      done
      echo "the wizard never showed: $1" >&2; return 1
    }
    windowed() {
      local n=$1 pid t0 t1
      wine "$work/many-setup-$n/Setup.exe" /install "/D=$(winpath "$out")" >/dev/null 2>&1 &
      pid=$!
      ui wait-window --class TFrmSet --timeout 30000 >/dev/null
      ui click --class TFrmSet --text '下一步(N) >' >/dev/null
      shown '安装程序将安装“bench”到下面的目录。'
      ui click --class TFrmSet --text '下一步(N) >' >/dev/null
      shown '现在准备安装“bench”'
      t0=$(now)
      ui click --class TFrmSet --text '下一步(N) >' >/dev/null
      ui wait-text --class TFrmSet --text '完成(F)' --value '完成(&F)' --timeout 600000 >/dev/null
      t1=$(now)
      ui click --class TFrmSet --text '完成(F)' >/dev/null
      wait "$pid"
      awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
    }
    fresh_prefix
    out=$work/many-out
    fout=$work/many-floor
    : > "$work/many.txt"
    # t COMMAND...: the seconds that the command prints, or its whole time.
    elapsed() { local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'; }
    for n in $many; do
      pf= pu= ff= fu= pl= pw= fw= rf=() ru=() rl=() rp=() rw=() ps= ns=
      for ((i = 0; i < many_runs; i++)); do
        rm -rf "$out" "$fout"
        a=$(no_display wine "$work/bench_wine_extract.exe" "many-$n.pak" "$(winpath "$out")" --whole | tr -d '\r')
        b=$(no_display wine "$work/bench_wine_floor.exe" "$(winpath "$work/many-$n.pak")" "$(winpath "$fout")" | tr -d '\r')
        rf+=("$(ratio "$a" "$b")"); pf="$pf $a"; ff="$ff $b"
        diff -rq -x UnInstall.ini "$work/many-$n" "$out" >/dev/null || { echo "many-$n: the product's files differ" >&2; exit 1; }
        [ "$(tr -d '\r' < "$out/UnInstall.ini" | awk '/^\[/ { s = $0; next } s == "[files]" && /=$/' | wc -l)" = "$n" ] || { echo "many-$n: UnInstall.ini does not list $n files" >&2; exit 1; }
        a=$(no_display wine "$work/bench_wine_extract.exe" "many-$n.pak" "$(winpath "$out")" --whole | tr -d '\r')
        b=$(no_display wine "$work/bench_wine_floor.exe" "$(winpath "$work/many-$n.pak")" "$(winpath "$fout")" --keep-old | tr -d '\r')
        ru+=("$(ratio "$a" "$b")"); pu="$pu $a"; fu="$fu $b"
        diff -rq "$work/many-$n" "$fout" >/dev/null || { echo "many-$n: the floor's files differ" >&2; exit 1; }
        if ls -a "$out" "$fout" | grep -q -e '~SetupRun' -e '~setup' -e '~floor'; then echo "many-$n: a run left files behind" >&2; exit 1; fi
        rm -rf "$out"
        a=$(no_display wine "$work/bench_wine_extract.exe" "many-$n.pak" "$(winpath "$out")" "$(winpath "$work/many-$n.log")" --whole | tr -d '\r')
        [ "$(grep -c '^.\{24\}file ' "$work/many-$n.log")" = "$n" ] || { echo "many-$n: the log does not list $n files" >&2; exit 1; }
        rm -rf "$out" "$work/many-$n.log"
        b=$(no_display wine "$work/bench_wine_extract.exe" "many-$n.pak" "$(winpath "$out")" --whole | tr -d '\r')
        rl+=("$(ratio "$a" "$b")"); pl="$pl $a"
        rm -rf "$out" "$fout"
        fresh_prefix shown
        a=$(windowed "$n")
        b=$(no_display wine "$work/bench_wine_floor.exe" "$(winpath "$work/many-$n.pak")" "$(winpath "$fout")" | tr -d '\r')
        diff -rq -x UnInstall.ini "$work/many-$n" "$out" >/dev/null || { echo "many-$n: the windowed install did not install the files" >&2; exit 1; }
        rw+=("$(ratio "$a" "$b")"); pw="$pw $a"; fw="$fw $b"
        fresh_prefix
        if [ "$have_nsis" = 1 ]; then
          rm -rf "$out" "$fout"
          fresh_prefix
          a=$(elapsed no_display wine "$work/many-setup-$n/Setup.exe" /install /S "/D=$(winpath "$out")")
          b=$(elapsed no_display wine "$work/many-nsis-$n.exe" /S "/D=$(winpath "$fout")")
          diff -rq -x UnInstall.ini "$work/many-$n" "$out" >/dev/null || { echo "many-$n: Setup.exe /S did not install the files" >&2; exit 1; }
          diff -rq "$work/many-$n" "$fout" >/dev/null || { echo "many-$n: the NSIS peer did not install the files" >&2; exit 1; }
          rp+=("$(ratio "$a" "$b")"); ps="$ps $a"; ns="$ns $b"
          fresh_prefix
        fi
        rm -rf "$out" "$fout"
      done
      rpm=-; [ ${#rp[@]} -gt 0 ] && rpm=$(median "${rp[@]}")
      echo "$n $(median "${rf[@]}") $(median "${ru[@]}") $(median "${rl[@]}") $rpm $(median $pf) $(median $pu) $(median $ff) $(median $fu) $(median "${rw[@]}")" >> "$work/many.txt"
      echo "  $n files, seconds of each run: fresh product$pf, floor$ff; upgrade product$pu, keeping floor$fu; fresh with a log$pl; windowed$pw, floor$fw"
      [ "$have_nsis" = 1 ] && echo "  $n files, whole processes: Setup.exe /install /S$ps, NSIS /S$ns"
      echo "  $n files, ratios of the pairs: fresh ${rf[*]}; upgrade ${ru[*]}; log ${rl[*]}; windowed ${rw[*]}${rp[*]:+; against NSIS ${rp[*]}} (load $(cut -d' ' -f1-3 /proc/loadavg))"
    done
    wineserver -k || true
  )
  while read -r n rf ru rl rp pf pu _ _ rw; do
    report "many files, fresh install, $n files: product / floor (median of pairs)" "$rf" "<=" 1.5
    report "many files, the windowed install, $n files: wizard / floor (median of pairs)" "$rw" "<=" 1.5
    report "many files, upgrade, $n files: product / keeping floor (median of pairs)" "$ru" "<=" 1.5
    report "many files, fresh install, $n files: with a run log / without" "$rl" "<=" 1.1
    [ "$rp" != - ] && report "many files, Setup.exe /S / NSIS /S, $n files (whole processes)" "$rp" "<" 1
  done < "$work/many.txt"
  per_file() { awk -v t="$2" -v n="$1" 'BEGIN { printf "%.6f", t / n }'; }
  first=$(head -n1 "$work/many.txt"); last=$(tail -n1 "$work/many.txt")
  set -- $first; n_first=$1; f_first=$6; u_first=$7; ff_first=$8; fu_first=$9
  set -- $last; n_last=$1; f_last=$6; u_last=$7; ff_last=$8; fu_last=$9
  if [ "$n_first" != "$n_last" ]; then
    growth() { ratio "$(per_file "$n_last" "$2")" "$(per_file "$n_first" "$1")"; }
    report "many files, fresh: time per file at $n_last / at $n_first" "$(growth "$f_first" "$f_last")" "<=" 1.2
    report "many files, upgrade: time per file at $n_last / at $n_first" "$(growth "$u_first" "$u_last")" "<=" 1.2
    # The floors' own growth, for comparison: under Wine a new name costs a
    # read of its whole folder (the look-up without regard to case).
    echo "  time per file at $n_last / at $n_first of the floors: fresh $(growth "$ff_first" "$ff_last"), keeping $(growth "$fu_first" "$fu_last")"
  fi
fi

# 7. The run journal: the same upgrade (the worker's whole pass over an
# installed copy, its commit included) with the journal and without it,
# alternating, the best of each.
if [ "$journal_only" = 1 ]; then
  jdir=$(corpus "$size")
  [ -f "$work/corpus.pak" ] || "$tool" package "$work/corpus.pak" "$jdir" --threads 2 --quiet
  for n in $journal_many; do many_package "$n" >/dev/null; done
  wine_programs
  echo "run journal, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  (
    wine_use "$width"
    bash "$root/scripts/wine-template.sh" "$width"
    rm -rf "$work/wineprefix"
    copy_prefix "$SETUP_WINE_TEMPLATE" "$work/wineprefix"
    export WINEPREFIX=$work/wineprefix
    out=$work/journal-out
    winout="Z:${out//\//\\}"
    best() { awk -v t="$2" -v best="$1" 'BEGIN { if (best == "" || t < best) best = t; print best }'; }
    : > "$work/journal.txt"
    for pak in corpus.pak $(for n in $journal_many; do echo "many-$n.pak"; done); do
      rm -rf "$out"
      no_display wine "$work/bench_wine_extract.exe" "$pak" "$winout" --whole >/dev/null
      with= without= pairs=
      for ((i = 0; i < journal_runs; i++)); do
        w=$(no_display wine "$work/bench_wine_extract.exe" "$pak" "$winout" --whole | tr -d '\r')
        o=$(no_display wine "$work/bench_wine_extract.exe" "$pak" "$winout" --whole --no-journal | tr -d '\r')
        with=$(best "$with" "$w"); without=$(best "$without" "$o")
        pairs="$pairs $(ratio "$w" "$o")"
      done
      if ls -a "$out" | grep -q -e '~SetupRun' -e '~setupold'; then echo "$pak: the journal left files behind" >&2; exit 1; fi
      # Runs next to each other meet the same load: the median of their
      # ratios is the steadier figure on a busy machine.
      median=$(printf '%s\n' $pairs | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
      echo "$pak $with $without $median" >> "$work/journal.txt"
      echo "  $pak upgrade: with the journal $with s, without $without s (best of $journal_runs); ratios of the runs side by side:$pairs (load $(cut -d' ' -f1-3 /proc/loadavg))"
    done
    rm -rf "$out"
    wineserver -k || true
  )
  while read -r pak with without median; do
    report "upgrade of $pak: with the journal / without (best times)" "$(ratio "$with" "$without")" "<=" 1.1
    report "upgrade of $pak: with the journal / without (median of pairs)" "$median" "<=" 1.1
  done < "$work/journal.txt"
fi

# 8. A large product: a few hundred mixed files of LARGE_MB in one package,
# installed whole by Setup.exe /install /S; next to it, in the same round,
# the write floor (bench_wine_floor: the same files, each a temporary file,
# flushed, moved; the package expanded into memory before its clock starts,
# so its figure is the writing alone) and NSIS /S of the same files. Then the
# pass alone (bench_wine_extract, the package step) at 1, 2, 4 and 8 threads.
if [ "$large_only" = 1 ]; then
  ldir=$(corpus "$large_mb")
  lbytes=$(du -sb "$ldir" | cut -f1)
  d=$work/large-desc
  if [ ! -f "$work/large.pak" ]; then
    "$tool" package "$work/large.pak" "$ldir" --quiet
  fi
  wine_programs
  bash "$root/scripts/build.sh" "win$width" Setup >/dev/null
  rm -rf "$d" "$work/large-setup"; mkdir -p "$d/packages"
  cp -al "$ldir" "$d/packages/large.pak"
  printf '[System]\ncaption=bench\npath=bench\nsize=%s MB\nprogram=bench\nver=V1.0\n[getfile]\nfile1=large.pak\n[SetupFile]\nfile1=%%app%%\n[desktop]\nname=bench\npoint=%%app%%\\%s\n' "$large_mb" "$(ls "$ldir" | head -n1)" > "$d/setup.ini"
  "$tool" folder --program "$root/build/win$width/bin/Setup.exe" "$d" "$work/large-setup" --quiet >/dev/null
  have_nsis=0
  if command -v makensis >/dev/null; then
    have_nsis=1
    target=x86-unicode; [ "$width" = 64 ] && target=amd64-unicode
    printf 'Unicode true\nTarget %s\nSetCompressor zlib\nName "bench"\nOutFile "%s"\nInstallDir "C:\\peer"\nRequestExecutionLevel user\nSilentInstall silent\nSection\n  SetOutPath "$INSTDIR"\n  File "%s/*"\nSectionEnd\n' \
      "$target" "$work/large-nsis.exe" "$ldir" > "$work/large.nsi"
    [ -f "$work/large-nsis.exe" ] || makensis -V1 "$work/large.nsi" >/dev/null
  else
    echo "makensis not installed (Debian's nsis): no peer figure"
  fi
  echo "large product: $(ls "$ldir" | wc -l) files, $((lbytes >> 20)) MiB, package $(($(stat -c %s "$work/large.pak") >> 20)) MiB; $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  (
    wine_use "$width"
    bash "$root/scripts/wine-template.sh" "$width"
    export WINEPREFIX=$work/wineprefix
    elapsed() { local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'; }
    out=$work/large-out fout=$work/large-floor nout=$work/large-nsis-out
    ps= fs= ns= rf=() rn=()
    for ((i = 0; i < large_runs; i++)); do
      rm -rf "$out" "$fout" "$nout"
      fresh_prefix
      a=$(elapsed no_display wine "$work/large-setup/Setup.exe" /install /S "/D=$(winpath "$out")")
      diff -rq -x UnInstall.ini "$ldir" "$out" >/dev/null || { echo "large: Setup.exe /S did not install the files" >&2; exit 1; }
      b=$(no_display wine "$work/bench_wine_floor.exe" "$(winpath "$work/large.pak")" "$(winpath "$fout")" | tr -d '\r')
      diff -rq "$ldir" "$fout" >/dev/null || { echo "large: the floor's files differ" >&2; exit 1; }
      ps="$ps $a"; fs="$fs $b"; rf+=("$(ratio "$a" "$b")")
      if [ "$have_nsis" = 1 ]; then
        c=$(elapsed no_display wine "$work/large-nsis.exe" /S "/D=$(winpath "$nout")")
        diff -rq "$ldir" "$nout" >/dev/null || { echo "large: the NSIS peer did not install the files" >&2; exit 1; }
        ns="$ns $c"; rn+=("$(ratio "$a" "$c")")
      fi
      rm -rf "$out" "$fout" "$nout"
    done
    echo "  seconds: Setup.exe /install /S$ps; write floor$fs${ns:+; NSIS /S$ns} (load $(cut -d' ' -f1-3 /proc/loadavg))"
    rnm=-; [ ${#rn[@]} -gt 0 ] && rnm=$(median "${rn[@]}")
    echo "floor $(median "${rf[@]}") $rnm" > "$work/large.txt"
    # The pass at each thread count, alternating, medians: the whole pass
    # (writes, records and commit included), and its reading and expanding
    # alone (the block pipeline under Wine, the bytes dropped).
    declare -A tt td
    for ((i = 0; i < large_runs; i++)); do
      for n in 1 2 4 8; do
        rm -rf "$out"
        t=$(no_display wine "$work/bench_wine_extract.exe" large.pak "$(winpath "$out")" --whole "--threads=$n" | tr -d '\r')
        tt[$n]="${tt[$n]:-} $t"
        t=$(no_display wine "$work/bench_wine_extract.exe" large.pak "$(winpath "$out")" --decode-only "--threads=$n" | tr -d '\r')
        td[$n]="${td[$n]:-} $t"
      done
    done
    diff -rq -x UnInstall.ini "$ldir" "$out" >/dev/null || { echo "large: the pass's files differ" >&2; exit 1; }
    rm -rf "$out"
    line="threads" dline="decode"
    for n in 1 2 4 8; do
      m=$(median ${tt[$n]}); md=$(median ${td[$n]})
      echo "  $n thread(s): whole pass${tt[$n]} (median $m s); reading and expanding${td[$n]} (median $md s, $(awk -v b="$lbytes" -v t="$md" 'BEGIN { printf "%.0f", b / t / 1048576 }') MiB/s)"
      line="$line $m" dline="$dline $md"
    done
    echo "$dline" >> "$work/large.txt"
    echo "$line" >> "$work/large.txt"
    wineserver -k || true
  )
  read -r _ rfloor rnsis < <(grep '^floor' "$work/large.txt")
  read -r _ t1 t2 t4 t8 < <(grep '^threads' "$work/large.txt")
  read -r _ d1 d2 d4 d8 < <(grep '^decode' "$work/large.txt")
  report "large product, Setup.exe /install /S / write floor (median)" "$rfloor" "<=" 1.15
  [ "$rnsis" != - ] && report "large product, Setup.exe /install /S / NSIS /S (median)" "$rnsis" "<=" 0.6
  report "pass reading and expanding, 4 threads / 1 thread (throughput)" "$(ratio "$d1" "$d4")" ">=" 2.5
  echo "against one thread: reading and expanding 2 threads $(ratio "$d1" "$d2")x, 4 $(ratio "$d1" "$d4")x, 8 $(ratio "$d1" "$d8")x; the whole pass 2 threads $(ratio "$t1" "$t2")x, 4 $(ratio "$t1" "$t4")x, 8 $(ratio "$t1" "$t8")x"
  rss_large=$(rm -rf "$work/large-x"; max_rss_kib "$tool" extract "$work/large.pak" "$work/large-x"); rm -rf "$work/large-x"
  report "setuppack extract peak memory, ${large_mb} MiB product (MiB)" "$(awk -v k="$rss_large" 'BEGIN{printf "%.1f", k/1024}')" "<" 32
fi

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%s\n' "${results[@]}"
