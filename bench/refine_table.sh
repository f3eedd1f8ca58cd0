#!/usr/bin/env bash
# Accuracy of the refinement modes on generated scenes with known truth: classic, robust and
# robust with exposure gains, from start errors of 0.5 deg / 5 mm, 1.5 deg / 15 mm and
# 3 deg / 30 mm, and with per-view exposure spread by +-25 %. Prints one markdown table row
# per scene and mode: mean rotation and translation error, mutual rotation error, colour RMSE
# against the true colours, photometric error, run time. The "truth" rows start from the true
# poses and do not refine them: "truth" with the plain run's colours, "truth robust" with the
# robust mode's colours (and gains on the exposure scenes); they give the figures to compare
# with.
#
#   bench/refine_table.sh [--mesh FILE] [--views 12] [--seed 3] [--scenes "s05 s15 s30 e05 e15"]
#                         [--build DIR] [--scratch DIR] [--levels N]
#
# The mesh defaults to ../shared/data/meshes/stanford-bunny.obj beside the repository, else a
# generated blob of 36k vertices. Scenes and runs stay in the scratch folder (default
# /tmp/velunor-refine); a scene already there is reused.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
mesh="$repo/../shared/data/meshes/stanford-bunny.obj"
views=12
seed=3
scenes="s05 s15 s30 e05 e15"
build="$repo/build"
scratch=/tmp/velunor-refine
levels=""

while (($#)); do
  case "$1" in
    --mesh) mesh=$2; shift 2 ;;
    --views) views=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --scenes) scenes=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "refine_table: unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)

# Scene name -> rotation (deg), translation (units), exposure spread.
scene_settings() {
  case "$1" in
    s05) echo "0.5 0.005 0" ;;
    s15) echo "1.5 0.015 0" ;;
    s30) echo "3 0.03 0" ;;
    e05) echo "0.5 0.005 0.25" ;;
    e15) echo "1.5 0.015 0.25" ;;
    *) echo "refine_table: unknown scene $1" >&2; exit 2 ;;
  esac
}

make_scene() {
  local name=$1 dir="$scratch/scenes/$1"
  [[ -f "$dir/truth/true_poses.txt" ]] && return 0
  read -r rot trans exposure <<<"$(scene_settings "$name")"
  local source=(--vertices 36000)
  [[ -f "$mesh" ]] && source=(--mesh "$mesh")
  "$build/velunor_scene" generate --out "$dir" "${source[@]}" --views "$views" --seed "$seed" \
    --rot-noise "$rot" --trans-noise "$trans" --exposure "$exposure" >/dev/null 2>&1
}

# A run folder that shares the scene's files; "truth" starts from the true poses and does
# not refine them.
make_run() {
  local scene="$scratch/scenes/$1" run=$2 mode=$3
  rm -rf "$run"
  mkdir -p "$run/data"
  ln -s "$scene/truth" "$run/truth"
  for f in "$scene"/data/*; do ln -s "$f" "$run/data/$(basename "$f")"; done
  if [[ $mode == truth* ]]; then
    rm "$run/data/pose.txt" "$run/data/init_velunor.txt"
    cp "$scene/truth/true_poses.txt" "$run/data/pose.txt"
    read -r mesh_f pose_f out_f iter_max iter_t fx fy cx cy < <(tr '\n' ' ' <"$scene/data/init_velunor.txt"; echo)
    echo "$mesh_f $pose_f $out_f 1 0 $fx $fy $cx $cy" >"$run/data/init_velunor.txt"
  fi
}

value() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }

echo "| scene | mode | rot mean ° | trans mean mm | mutual rot ° | colour RMSE | photometric | time s |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for name in $scenes; do
  make_scene "$name"
  for mode in classic robust robust+exposure truth "truth robust"; do
    case "$mode" in
      classic|truth) flags=() ;;
      robust) flags=(--refine robust) ;;
      robust+exposure) flags=(--refine robust --exposure) ;;
      "truth robust") flags=(--refine robust) ;;
    esac
    [[ $mode == "truth robust" && $name == e* ]] && flags+=(--exposure)
    [[ -n $levels && $mode == robust* ]] && flags+=(--levels "$levels")
    run="$scratch/runs/$name-${mode// /-}"
    make_run "$name" "$run" "$mode"
    start=$(date +%s.%N)
    (cd "$run" && "$build/velunor" --headless "${flags[@]}" >stdout.txt 2>stderr.txt)
    end=$(date +%s.%N)
    line=$("$build/velunor_scene" evaluate --scene "$run" --one-line 2>/dev/null)
    printf '| %s | %s | %.3f | %.2f | %.3f | %.2f | %.2f | %.1f |\n' "$name" "$mode" \
      "$(value refined_rot_mean "$line")" \
      "$(awk -v t="$(value refined_trans_mean "$line")" 'BEGIN { print 1000 * t }')" \
      "$(value refined_rel_rot_mean "$line")" "$(value color_rmse "$line")" \
      "$(value photometric "$line")" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  done
done
