#!/usr/bin/env bash
# Builds the libFuzzer targets of the input readers (clang, ASan + UBSan) into ./build-fuzz
# and runs them one after another, each for SECONDS seconds (default 600) in one process,
# on a copy of its seed corpus kept in the build folder; the committed seeds never grow.
# Inputs that crash, take over 10 s or use over 2 GB land in build-fuzz/fuzz/<target>/artifacts.
# Exits non-zero when any target found such an input or did not run its time out.
# Usage: scripts/run_fuzzers.sh [SECONDS] [TARGET...]
#   targets: run_config_fuzz pose_file_fuzz mesh_reader_fuzz colmap_text_fuzz
#            colmap_binary_fuzz jpeg_fuzz (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(run_config_fuzz pose_file_fuzz mesh_reader_fuzz colmap_text_fuzz colmap_binary_fuzz
    jpeg_fuzz)
fi

scripts/setup.sh >/dev/null  # the project's own packages

# Only fuzzing needs clang and its runtime (libFuzzer and the sanitizers).
scripts/install_packages.sh run_fuzzers clang libclang-rt-dev

build_dir=${VELUNOR_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVELUNOR_FUZZ=ON -DVELUNOR_TESTS=OFF -DVELUNOR_BENCH=OFF >&2
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}" >&2

status=0
failed=0
for target in "${targets[@]}"; do
  work="$build_dir/fuzz/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  # Seeds join whatever an earlier run grew; the committed folder is only read.
  cp -n tests/fuzz/corpus/"$target"/* "$work/corpus/"
  binary=$(realpath "$build_dir/tests/fuzz/$target")
  echo "run_fuzzers: $target for $seconds s" >&2
  touch "$work/started"
  (cd "$work" && rm -f fuzz-0.log &&
    "$binary" -jobs=1 -workers=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=artifacts/ corpus >/dev/null 2>&1) || true
  log="$work/fuzz-0.log"
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1 || true)
  echo "$target: ${done_line:-no Done line} | ${last:-no status line}"
  found=$(find "$work/artifacts" -type f -newer "$work/started")
  if [[ -n "$found" ]]; then
    echo "$target: FINDING $found (log: $log)"
    status=1
    failed=$((failed + 1))
  elif [[ -z "$done_line" ]]; then
    # Neither a finding nor a finished run: the target did not run (see its log).
    echo "$target: FAILED to run its course (log: $log)"
    status=1
    failed=$((failed + 1))
  fi
done
echo "fuzzers: $((${#targets[@]} - failed)) passed, $failed failed"
exit $status
