#!/usr/bin/env bash
# Runs each fuzz target of a QX_FUZZ build for a while: fuzz/run.sh BUILD SECONDS [WORKERS]
# [TARGET...]. Each starts from its seed corpus (fuzz/corpus/<target>/, left as it is) and
# what earlier runs added (BUILD/fuzz-corpus/<target>/, where it adds more); this run's crash
# inputs go to BUILD/fuzz-artifacts/<target>/, emptied first, and its log to
# BUILD/fuzz-<target>.log.
# Exits non-zero when any target found a crash, a leak, a timeout or ran out of memory, after
# naming the input; fuzz/README.md says how to turn one into a test.
set -uo pipefail
build=$(cd "${1:?usage: fuzz/run.sh BUILD SECONDS [WORKERS] [TARGET...]}" && pwd)
seconds=${2:?usage: fuzz/run.sh BUILD SECONDS [WORKERS] [TARGET...]}
workers=${3:-1}
shift $(($# < 3 ? $# : 3))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(vcd_reader settings program key_table)
  # The session reader's target is built where libsigrok is.
  [ -x "$build/sr_reader_fuzz" ] && targets+=(sr_reader)
fi
fuzz_dir=$(cd "$(dirname "$0")" && pwd)

# The longest input each target is given, from the start (no slow growth of the limit,
# which a short run or a worker of a few seconds would never see grow).
declare -A max_len=([vcd_reader]=8192 [settings]=512 [program]=1024 [sr_reader]=16384
  [key_table]=4096)

status=0
for target in "${targets[@]}"; do
  binary=$build/${target}_fuzz
  [ -x "$binary" ] || { echo "fuzz: no $binary (configure with -DQX_FUZZ=ON)"; exit 2; }
  corpus=$build/fuzz-corpus/$target
  artifacts=$build/fuzz-artifacts/$target
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  log=$build/fuzz-$target.log
  options=(-max_total_time="$seconds" -max_len="${max_len[$target]:-4096}" -len_control=0 -timeout=25
           -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -f "$fuzz_dir/$target.dict" ] && options+=(-dict="$fuzz_dir/$target.dict")
  [ "$workers" -gt 1 ] && options+=(-fork="$workers")
  echo "fuzz: $target for ${seconds}s with $workers worker(s): $binary ${options[*]} $corpus $fuzz_dir/corpus/$target"
  "$binary" "${options[@]}" "$corpus" "$fuzz_dir/corpus/$target" >"$log" 2>&1
  code=$?
  # The last progress line says how far it got: executions, coverage (cov: edges, ft:
  # features), corpus, speed.
  grep -E '^#[0-9]+' "$log" | tail -n 1
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log"
  found=$(find "$artifacts" -type f | head -n 3)
  if [ "$code" -ne 0 ] || [ -n "$found" ]; then
    echo "fuzz: $target FAILED (status $code); the input and the report:"
    for input in $found; do
      echo "$input, in base64 (base64 -d > crash):"
      base64 -w 0 "$input"
      echo
    done
    grep -E -A40 'fuzz check failed|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$log" | head -n 80
    status=1
  fi
done
exit $status
