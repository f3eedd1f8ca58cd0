#!/usr/bin/env bash
# Benchmark of the run spread over MPI processes on one machine: generates a scene whose
# photographs dominate the memory (many views of a small mesh), runs it headless with 1
# OpenMP thread per process under mpirun with each K of --processes (and, as "plain", once
# without mpirun), and reports per K the median wall time of the whole run and the median peak
# resident memory of each process (GNU time around every process), next to the memory of the
# views' images alone.
#
#   bench/mpi_bench.sh [--processes "1 2"] [--views 80] [--vertices 36000] [--runs 3]
#                      [--build DIR] [--scratch DIR]
#
# Scenes are 640 x 480, 2 outer iterations of 10 pose iterations; they and the raw results go
# to the scratch folder (default /tmp/velunor-mpi-bench), never into the repository.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
processes="1 2"
views=80
vertices=36000
runs=3
build="$repo/build"
scratch=/tmp/velunor-mpi-bench

while (($#)); do
  case "$1" in
    --processes) processes=$2; shift 2 ;;
    --views) views=$2; shift 2 ;;
    --vertices) vertices=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "mpi_bench: unknown option $1" >&2; exit 2 ;;
  esac
done

for exe in velunor velunor_scene; do
  if [[ ! -x "$build/$exe" ]]; then
    echo "mpi_bench: $build/$exe is missing; build first (scripts/setup.sh)" >&2
    exit 1
  fi
done
command -v mpirun >/dev/null || "$repo/scripts/install_packages.sh" mpi_bench openmpi-bin
[[ -x /usr/bin/time ]] || "$repo/scripts/install_packages.sh" mpi_bench time
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
case "$scratch/" in
  "$repo"/build*/*) ;;
  "$repo"/*) echo "mpi_bench: the scratch folder must lie outside the repository (or in build/)" >&2
             exit 2 ;;
esac

scene="$scratch/scene"
args="--vertices $vertices --views $views --seed 21 --width 640 --height 480 --iter-max 2 --iter-max-t 10"
if [[ ! -f "$scene/args.txt" || "$(cat "$scene/args.txt")" != "$args" ]]; then
  rm -rf "$scene"
  # shellcheck disable=SC2086
  "$build/velunor_scene" generate --out "$scene" $args >&2
  echo "$args" > "$scene/args.txt"
fi

# Root may run mpirun only when it says so; elsewhere these are ignored.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=1

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Per view: the float image (3 floats a pixel), its two gradient images and the 8-bit photo.
image_mib=$(awk -v v="$views" 'BEGIN {printf "%.0f", v * 640 * 480 * (3 * 4 * 3 + 3) / 1048576}')
printf '%s\n' "scene: $vertices vertices, $views views at 640 x 480; images alone: $image_mib MiB"
printf '%-9s %-10s %-34s\n' processes "wall s" "peak MiB per process (rank 0, 1, ...)"
# The run without mpirun, for comparison.
walls=()
plain_peaks=""
for ((run = 1; run <= runs; ++run)); do
  out="$scratch/run-plain-$run"
  rm -rf "$out"
  mkdir -p "$out"
  cp -r "$scene/data" "$out/data"
  start=$(date +%s.%N)
  (cd "$out" && /usr/bin/time -v -o time-plain.txt "$build/velunor" --headless --quiet \
    > stdout.txt 2> stderr.txt)
  end=$(date +%s.%N)
  walls+=("$(echo "$end - $start" | bc)")
  plain_peaks+="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time-plain.txt") "
done
printf '%-9s %-10.2f %-34s\n' plain "$(printf '%s\n' "${walls[@]}" | median)" \
  "$(printf '%s\n' $plain_peaks | median | awk '{printf "%.0f", $1 / 1024}')"

for k in $processes; do
  walls=()
  declare -A peaks=()
  for ((run = 1; run <= runs; ++run)); do
    out="$scratch/run-np$k-$run"
    rm -rf "$out"
    mkdir -p "$out"
    cp -r "$scene/data" "$out/data"
    start=$(date +%s.%N)
    # Each process under its own GNU time; its report goes to a file named by its rank.
    # Unbound, so that one process may use every core as a run without mpirun does (Open MPI
    # binds each of up to two processes to one core by default).
    (cd "$out" && mpirun --oversubscribe --bind-to none -np "$k" sh -c \
      '/usr/bin/time -v -o "time-$OMPI_COMM_WORLD_RANK.txt" "$0" --headless --quiet' \
      "$build/velunor" > stdout.txt 2> stderr.txt)
    end=$(date +%s.%N)
    walls+=("$(echo "$end - $start" | bc)")
    for ((r = 0; r < k; ++r)); do
      kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time-$r.txt")
      peaks[$r]+="$kib "
    done
  done
  wall=$(printf '%s\n' "${walls[@]}" | median)
  line=""
  for ((r = 0; r < k; ++r)); do
    mib=$(printf '%s\n' ${peaks[$r]} | median | awk '{printf "%.0f", $1 / 1024}')
    line+="$mib "
  done
  printf '%-9s %-10.2f %-34s\n' "$k" "$wall" "$line"
  unset peaks
done
