#!/usr/bin/env bash
# End-to-end benchmark: generates scenes of three sizes with velunor_scene, runs the program on
# each headless with 1 and 2 threads, and reports the median wall time of every phase (summed
# over the outer iterations, from the program's per-iteration lines on standard error), the
# median peak memory (GNU time) and the memory budget of the run's data.
#
#   bench/run_bench.sh [--sizes "start S M L"] [--threads "1 2"] [--runs 3] [--build DIR]
#                      [--before DIR] [--scratch DIR] [--lock FILE] [--bunny FILE] [--texture]
#
# S: the Stanford bunny (35,947 vertices) when --bunny names an existing file (default
#    ../shared/data/meshes/stanford-bunny.obj beside the repository), else a generated blob
#    of that size; 20 views. M: about 250k vertices, 40 views. L: about 1M vertices, 60 views.
# All 640 x 480, 3 outer iterations of 20 pose iterations. Scenes and raw results go to the
# scratch folder (default /tmp/velunor-bench), never into the repository; a scene that is
# already there with the same settings is reused. With --lock every timed run holds that
# file's lock (flock), so that runs do not overlap other jobs that take it; other holders may
# then run between the runs. To keep them off for the whole benchmark, run the script itself
# under flock instead. With --texture every run is made twice, without and with --texture
# (taking turns), and a table follows: the texture step's time (its "texture: … s" line on
# standard error), the alternation's time and the peak memory of both runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
sizes="start S M L"
threads="1 2"
runs=3
build="$repo/build"
before=""
scratch=/tmp/velunor-bench
lock=""
bunny="$repo/../shared/data/meshes/stanford-bunny.obj"
texture=0

while (($#)); do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --lock) lock=$2; shift 2 ;;
    --bunny) bunny=$2; shift 2 ;;
    --texture) texture=1; shift ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_bench: unknown option $1" >&2; exit 2 ;;
  esac
done

for exe in velunor velunor_scene; do
  if [[ ! -x "$build/$exe" ]]; then
    echo "run_bench: $build/$exe is missing; build first (scripts/setup.sh)" >&2
    exit 1
  fi
done
if [[ -n "$before" && ! -x "$before/velunor" ]]; then
  echo "run_bench: $before/velunor is missing" >&2
  exit 1
fi
[[ -x /usr/bin/time ]] || "$repo/scripts/install_packages.sh" run_bench time
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
case "$scratch/" in
  "$repo"/build*/*) ;;
  "$repo"/*) echo "run_bench: the scratch folder must lie outside the repository (or in build/)" >&2
             exit 2 ;;
esac

width=640
height=480
iter_max=3
iter_max_t=20

# The generator's arguments for a size, on one line.
scene_args() {
  case "$1" in
    S) if [[ -f "$bunny" ]]; then echo "--mesh $(cd "$(dirname "$bunny")" && pwd)/$(basename "$bunny") --views 20 --seed 11"
       else echo "--vertices 35947 --views 20 --seed 11"; fi ;;
    M|start) echo "--vertices 250000 --views 40 --seed 12" ;;
    L) echo "--vertices 1000000 --views 60 --seed 13" ;;
    *) echo "run_bench: unknown size $1" >&2; exit 2 ;;
  esac
}

# Generates (or reuses) the scene of a size; its summary line is kept in scene.txt.
make_scene() {
  local size=$1 dir="$scratch/scene-$1"
  local args iters=$iter_max
  [[ $size == start ]] && iters=0
  args="$(scene_args "$size") --width $width --height $height --iter-max $iters --iter-max-t $iter_max_t"
  if [[ -f "$dir/args.txt" && "$(cat "$dir/args.txt")" == "$args" && -f "$dir/scene.txt" ]]; then
    return
  fi
  rm -rf "$dir"
  echo "run_bench: generating $size: velunor_scene generate $args" >&2
  # shellcheck disable=SC2086
  "$build/velunor_scene" generate --out "$dir" $args 2> "$scratch/generate-$size.log"
  grep -m1 -E '^scene: [0-9]+ vertices' "$scratch/generate-$size.log" > "$dir/scene.txt"
  echo "$args" > "$dir/args.txt"
}

# One timed run of the program in build folder $4, with --texture when $5 is "texture": phase
# sums from the per-iteration lines, wall time, peak memory and the texture step's time (0
# without it). Prints "visibility colours poses total wall peak_kb iterations texture".
timed_run() {
  local size=$1 nthreads=$2 run=$3 bin=$4 variant=${5:-plain}
  local work="$scratch/run-$size-t$nthreads-$run-$variant"
  rm -rf "$work"
  mkdir -p "$work"
  ln -s "$scratch/scene-$size/data" "$work/data"
  local cmd=(/usr/bin/time -v -o "$work/time.txt" env OMP_NUM_THREADS="$nthreads"
             "$bin/velunor" --headless)
  [[ $variant == texture ]] && cmd+=(--texture)
  if [[ -n "$lock" ]]; then cmd=(flock "$lock" "${cmd[@]}"); fi
  (cd "$work" && "${cmd[@]}" > stdout.txt 2> stderr.txt) || {
    echo "run_bench: run failed, see $work/stderr.txt" >&2
    exit 1
  }
  local wall peak
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
           n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' \
           "$work/time.txt")
  peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  awk -v wall="$wall" -v peak="$peak" '
    /^velunor: iteration [0-9]+: visibility/ {
      for (i = 1; i <= NF; ++i) {
        if ($i == "visibility") v += $(i + 1)
        if ($i == "colours") c += $(i + 1)
        if ($i == "poses") p += $(i + 1)
      }
      ++n
    }
    /^velunor: texture: [0-9.]+ s \(views/ { t = $3 }
    END { printf "%.3f %.3f %.3f %.3f %.2f %d %d %.3f\n", v, c, p, v + c + p, wall, peak, n, t }' \
    "$work/stderr.txt"
  rm -rf "$work/out"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

results="$scratch/results.txt"
: > "$results"
builds=(after)
[[ -n "$before" ]] && builds=(before after)
variants=(plain)
((texture)) && variants=(plain texture)
for size in $sizes; do
  make_scene "$size"
  read -r _ vertices _ triangles _ views _ < <(sed 's/,//g' "$scratch/scene-$size/scene.txt")
  # Bytes of the run's data: per view the float image (3 floats a pixel), its two gradient
  # images (2 x 3 floats) and the 8-bit image (3 bytes); V, N and C as doubles, F as ints.
  budget=$(awk -v v="$vertices" -v f="$triangles" -v n="$views" -v w="$width" -v h="$height" \
    'BEGIN { printf "%.0f", n * w * h * (12 + 24 + 3) + v * 3 * 8 * 3 + f * 3 * 4 }')
  # The start-up scene has no iteration to set the texture against.
  size_variants=("${variants[@]}")
  [[ $size == start ]] && size_variants=(plain)
  for t in $threads; do
    for b in "${builds[@]}"; do
      for x in "${size_variants[@]}"; do : > "$scratch/runs-$size-t$t-$b-$x.txt"; done
    done
    for ((r = 1; r <= runs; ++r)); do
      # Side by side: the builds and variants take turns, so that all see the same load.
      for b in "${builds[@]}"; do
        for x in "${size_variants[@]}"; do
          bin=$build
          [[ $b == before ]] && bin=$before
          line=$(timed_run "$size" "$t" "$r" "$bin" "$x")
          echo "$line" >> "$scratch/runs-$size-t$t-$b-$x.txt"
          echo "run_bench: $size, $t thread(s), run $r, $b, $x: $line" >&2
        done
      done
    done
    for b in "${builds[@]}"; do
      for x in "${size_variants[@]}"; do
        med=()
        for col in 1 2 3 4 5 6 8; do
          med+=("$(awk -v c=$col '{ print $c }' "$scratch/runs-$size-t$t-$b-$x.txt" | median)")
        done
        # Columns: size vertices triangles views threads, visibility colours poses total wall
        # peak_kb texture_s, budget, build, variant.
        echo "$size $vertices $triangles $views $t ${med[*]} $budget $b $x" >> "$results"
      done
    done
  done
done

echo "Median of $runs runs; phases summed over $iter_max outer iterations ($iter_max_t pose iterations), ${width} x ${height}, headless."
echo "load: $(uptime | sed 's/.*load average/load average/')"
echo
echo "| scene | vertices | triangles | views | threads | visibility s | colours s | poses s | total s | run wall s | peak MiB | budget MiB | peak / budget |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
awk '$14 == "after" && $15 == "plain" { printf "| %s | %d | %d | %d | %d | %.2f | %.2f | %.2f | %.2f | %.1f | %.0f | %.0f | %.2f |\n",
        $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11 / 1024, $13 / 1048576, $11 * 1024 / $13 }' "$results"

echo
echo "Two threads against one (total):"
awk '$14 == "after" && $15 == "plain" && $1 != "start" { key = $1; if ($5 == 1) one[key] = $9; if ($5 == 2) two[key] = $9; order[key] = NR }
     END { for (k in order) if ((k in one) && (k in two))
             printf "  %s: %.2f s / %.2f s = %.2f\n", k, two[k], one[k], two[k] / one[k] }' "$results" | sort

echo
echo "Cost per vertex and view (ns, summed over the iterations), to compare sizes:"
echo "| scene | threads | visibility | colours | poses | total |"
echo "|---|---:|---:|---:|---:|---:|"
awk '$14 == "after" && $15 == "plain" && $1 != "start" { s = 1e9 / ($2 * $4); printf "| %s | %d | %.1f | %.1f | %.1f | %.1f |\n", $1, $5, $6 * s, $7 * s, $8 * s, $9 * s }' "$results"

if [[ -n "$before" ]]; then
  echo
  echo "Before ($before) and after ($build), medians, side by side:"
  echo "| scene | threads | phases s before | after | ratio | run wall s before | after | ratio | peak MiB before | after |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  awk '$15 == "plain" { key = $1 " " $5 }
       $14 == "before" && $15 == "plain" { tb[key] = $9; wb[key] = $10; pb[key] = $11 }
       $14 == "after" && $15 == "plain" { ta[key] = $9; wa[key] = $10; pa[key] = $11; order[++n] = key }
       END { for (i = 1; i <= n; ++i) { k = order[i]; split(k, f, " ")
               printf "| %s | %s | %.2f | %.2f | %s | %.2f | %.2f | %.2f | %.0f | %.0f |\n", f[1], f[2],
                 tb[k], ta[k], (tb[k] > 0 ? sprintf("%.2f", ta[k] / tb[k]) : "-"),
                 wb[k], wa[k], wa[k] / wb[k], pb[k] / 1024, pa[k] / 1024 } }' "$results"
fi

if ((texture)); then
  echo
  echo "The texture step: each run without and with --texture (medians; alternation = the three"
  echo "phases summed over the iterations; texture = the step's own time, views to files):"
  echo "| scene | faces | views | threads | alternation s | alternation s, --texture | texture s | texture / alternation | texture / run wall | run wall s | run wall s, --texture | peak MiB | peak MiB, --texture |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  awk '$14 == "after" { key = $1 " " $5
         if ($15 == "plain") { ap[key] = $9; wp[key] = $10; pp[key] = $11 }
         if ($15 == "texture") { at[key] = $9; wt[key] = $10; pt[key] = $11; tx[key] = $12
                                 f[key] = $3; nv[key] = $4; order[++n] = key } }
       END { for (i = 1; i <= n; ++i) { k = order[i]; split(k, g, " ")
               printf "| %s | %d | %d | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.0f | %.0f |\n",
                 g[1], f[k], nv[k], g[2], ap[k], at[k], tx[k], tx[k] / at[k], tx[k] / wt[k],
                 wp[k], wt[k], pp[k] / 1024, pt[k] / 1024 } }' "$results"
fi
