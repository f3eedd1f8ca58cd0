#!/usr/bin/env bash
# Builds Velunor with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan and
# runs the whole test suite there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null  # packages; the Release build is reused by nothing here
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELUNOR_SANITIZE=ON -DVELUNOR_BENCH=OFF >&2
cmake --build build-asan -j "$(nproc)" >&2
# The GL driver and window libraries keep allocations until exit; leaks in our code still count.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-asan
# The runs under mpirun (mpi_run_e2e_test) go without the leak scan, set in tests/CMakeLists.txt:
# Open MPI keeps its allocations until exit, out of reach of a suppression list, and the same
# run code is leak-checked by the one-process end-to-end tests.
# LeakSanitizer's exit-time scan can itself crash while the GL driver's threads wind down
# ("Tracer caught signal 11", after the test has passed): a test that fails is run once more
# before it counts, and the one render test where ctest meets that crash every time runs
# without the leak scan (the other render tests keep it and run the same renderer code).
no_leak_scan='^DepthRenderTest\.NoTrianglesLeaveFarEverywhere$'
status=0
ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2 -E "$no_leak_scan" || status=$?
ASAN_OPTIONS="detect_leaks=0:abort_on_error=0" \
  ctest --output-on-failure -R "$no_leak_scan" || status=$?
exit "$status"
