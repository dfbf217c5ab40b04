#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz
# and runs each for the given number of seconds (default 60). Findings go to
# build/fuzz/findings/<target>/; the corpora stay in build/fuzz/corpus/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_block_stream fuzz_package fuzz_config fuzz_payload)

build=$root/build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSETUP_SANITIZE=OFF -DSETUP_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target "${targets[@]}" setuppack -j"$(nproc)"

# Seeds: small valid inputs, so the fuzzer starts past the headers.
seed_dir=$build/seeds
mkdir -p "$seed_dir"
if [ ! -f "$seed_dir/.done" ]; then
  tmp=$(mktemp -d)
  seq 1 3000 > "$tmp/a.txt"; head -c 3000 /dev/urandom > "$tmp/b.bin"; : > "$tmp/empty"
  "$build/tools/setuppack/setuppack" package "$seed_dir/package.pak" "$tmp" --quiet
  "$build/tools/setuppack/setuppack" pack-config "$tmp/a.txt" "$seed_dir/config.z"
  # A single file of a small product, its program the headers of a PE alone.
  mkdir -p "$tmp/desc/packages/p.pak" "$tmp/desc/files"
  cp "$tmp/a.txt" "$tmp/desc/packages/p.pak/"
  printf 'x' > "$tmp/desc/files/x.txt"
  printf '[System]\ncaption=f\npath=f\nsize=1 MB\nprogram=f\nver=1\n[getfile]\nfile1=p.pak\n[SetupFile]\nfile1=%%app%%\n[Copyfile]\nfile1=x.txt\n[orderFile]\nfile1=%%app%%\\x.txt\n[desktop]\nname=f\npoint=%%app%%\\a.txt\n' > "$tmp/desc/setup.ini"
  head -c 1024 /dev/zero > "$tmp/stub.exe"
  put() { printf "$2" | dd of="$tmp/stub.exe" bs=1 seek="$1" conv=notrunc status=none; }
  put 0 'MZ'; put 60 '\x80'; put 128 'PE'; put 148 '\xe0'; put 152 '\x0b\x01'; put 244 '\x10'
  "$build/tools/setuppack/setuppack" exe "$tmp/desc" "$seed_dir/single.exe" --program "$tmp/stub.exe" --quiet
  rm -rf "$tmp"
  touch "$seed_dir/.done"
fi

status=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  mkdir -p "$corpus" "$findings"
  case $t in
    fuzz_block_stream)
      tail -c +40 "$seed_dir/package.pak" > "$corpus/seed"
      # A cut-off stored block declaring 65535 bytes: refused by both
      # decoders for different reasons.
      echo OBHw//8AAAAAAcb///8= | base64 -d > "$corpus/cut-stored-block" ;;
    fuzz_package) tail -c +25 "$seed_dir/package.pak" > "$corpus/seed" ;;
    fuzz_config) cp "$seed_dir/config.z" "$corpus/seed" ;;
    fuzz_payload) cp "$seed_dir/single.exe" "$corpus/seed" ;;
  esac
  echo "== $t: ${seconds}s"
  if ! (cd "$findings" && "$build/fuzz/$t" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -max_len=200000 -print_final_stats=1 2>&1 | tail -12); then
    echo "!! $t found a fault: see $findings"
    status=1
  fi
done
exit $status
