#!/usr/bin/env bash
# Benchmarks of the packed-data layer and setuppack, each figure against its
# peer in the same run, on a generated mixed corpus (text, binary-like,
# incompressible). Release build in build/bench; inputs cached there.
#   scripts/bench.sh [CORPUS_MB]      (default 256)
#   BIG_MB=1024 (default): size of the package for the memory run; 0 skips it
#   RUNS=5: timed runs per command, the best one counts
#   MANY="1000 5000 20000" (default): file counts of the many-small-files
#     case under Wine; "" skips it. MANY_RUNS=1: its runs per figure.
#   MANY_ONLY=1: only the many-small-files case.
#   JOURNAL_ONLY=1: only the run journal's cost: an upgrade over an
#     installed copy, with and without the journal, of the corpus package
#     and of JOURNAL_MANY="6000" (default) small files; JOURNAL_RUNS=5 pairs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-256}
big=${BIG_MB:-1024}
runs=${RUNS:-5}
many=${MANY-1000 5000 20000}
many_runs=${MANY_RUNS:-1}
many_only=${MANY_ONLY:-0}
journal_only=${JOURNAL_ONLY:-0}
journal_many=${JOURNAL_MANY-6000}
journal_runs=${JOURNAL_RUNS:-5}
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
verdict() { awk -v r="$1" -v op="$2" -v t="$3" 'BEGIN { ok = (op == "<=") ? r <= t : r >= t; print ok ? "met" : "MISSED" }'; }
# Wine without a display; `wine` is wine-env.sh's function, which env(1)
# would not find.
no_display() { (unset DISPLAY; "$@"); }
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

if [ "$many_only" != 1 ] && [ "$journal_only" != 1 ]; then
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

# 6. Many small files under Wine: packages of N files of 200 random bytes,
# extracted by the product's worker pass into an empty directory and then
# again over what it wrote, each next to the floor (the same files written
# with a temporary file and a move, nothing else) in the same prefix.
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
if [ -n "$many" ] && [ "$journal_only" != 1 ]; then
  for n in $many; do many_package "$n" >/dev/null; done
  wine_programs
  echo "many small files, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  (
    wine_use "$width"
    bash "$root/scripts/wine-template.sh" "$width"
    rm -rf "$work/wineprefix"
    copy_prefix "$SETUP_WINE_TEMPLATE" "$work/wineprefix"
    export WINEPREFIX=$work/wineprefix
    winpath() { echo "Z:${1//\//\\}"; }
    best() { awk -v t="$2" -v best="$1" 'BEGIN { if (best == "" || t < best) best = t; print best }'; }
    out=$work/many-out
    : > "$work/many.txt"
    for n in $many; do
      pf= pu= ff= fu= pl=
      for ((i = 0; i < many_runs; i++)); do
        rm -rf "$out"
        pf=$(best "$pf" "$(no_display wine "$work/bench_wine_extract.exe" "many-$n.pak" "$(winpath "$out")" | tr -d '\r')")
        pu=$(best "$pu" "$(no_display wine "$work/bench_wine_extract.exe" "many-$n.pak" "$(winpath "$out")" | tr -d '\r')")
        diff -rq -x UnInstall.ini "$work/many-$n" "$out" >/dev/null || { echo "many-$n: the product's files differ" >&2; exit 1; }
        [ "$(tr -d '\r' < "$out/UnInstall.ini" | awk '/^\[/ { s = $0; next } s == "[files]" && /=$/' | wc -l)" = "$n" ] || { echo "many-$n: UnInstall.ini does not list $n files" >&2; exit 1; }
        rm -rf "$out"
        # The same fresh extraction keeping a run log (Setup.exe /LOG).
        pl=$(best "$pl" "$(no_display wine "$work/bench_wine_extract.exe" "many-$n.pak" "$(winpath "$out")" "$(winpath "$work/many-$n.log")" | tr -d '\r')")
        [ "$(grep -c '^.\{24\}file ' "$work/many-$n.log")" = "$n" ] || { echo "many-$n: the log does not list $n files" >&2; exit 1; }
        rm -rf "$out" "$work/many-$n.log"
        ff=$(best "$ff" "$(no_display wine "$work/bench_wine_floor.exe" "$(winpath "$work/many-$n.pak")" "$(winpath "$out")" | tr -d '\r')")
        fu=$(best "$fu" "$(no_display wine "$work/bench_wine_floor.exe" "$(winpath "$work/many-$n.pak")" "$(winpath "$out")" | tr -d '\r')")
        diff -rq "$work/many-$n" "$out" >/dev/null || { echo "many-$n: the floor's files differ" >&2; exit 1; }
        rm -rf "$out"
      done
      echo "$n $pf $pu $ff $fu $pl" >> "$work/many.txt"
      echo "  $n files: fresh product $pf s, floor $ff s; over it product $pu s, floor $fu s; fresh with a log $pl s (load $(cut -d' ' -f1-3 /proc/loadavg))"
    done
    wineserver -k || true
  )
  first=$(head -n1 "$work/many.txt"); last=$(tail -n1 "$work/many.txt")
  while read -r n pf pu ff fu pl; do
    report "many files, fresh install, $n files: product / floor (time)" "$(ratio "$pf" "$ff")" "<=" 1.5
    report "many files, fresh install, $n files: with a run log / without (time)" "$(ratio "$pl" "$pf")" "<=" 1.5
  done < "$work/many.txt"
  per_file() { awk -v t="$2" -v n="$1" 'BEGIN { printf "%.6f", t / n }'; }
  set -- $first; pu_first=$(per_file "$1" "$3"); n_first=$1
  set -- $last; pu_last=$(per_file "$1" "$3"); n_last=$1
  echo "upgrade over it, per file: $n_first files $(awk -v x="$pu_first" 'BEGIN{printf "%.3f", x*1000}') ms, $n_last files $(awk -v x="$pu_last" 'BEGIN{printf "%.3f", x*1000}') ms"
  report "many files, upgrade: time per file at $n_last / at $n_first" "$(ratio "$pu_last" "$pu_first")" "<=" 1.5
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

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%s\n' "${results[@]}"
