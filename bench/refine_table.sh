#!/usr/bin/env bash
# Accuracy of the refinement modes on generated scenes with known truth: classic, robust and
# robust with exposure gains, from start errors of 0.5 deg / 5 mm, 1.5 deg / 15 mm and
# 3 deg / 30 mm, and with per-view exposure spread by +-25 %. Prints one markdown table row
# per scene and mode: mean rotation and translation error, mutual rotation error, the motion
# all views share away from the truth (rotation and translation), colour RMSE against the true
# colours, photometric error, run time. The "truth" rows start from the true poses and do not
# refine them: "truth" with the plain run's colours, "truth robust" with the robust mode's
# colours (and gains on the exposure scenes); they give the figures to compare with.
#
# Scenes that look like real photogrammetry are named KIND + start error, the error one of
# 00 (the true poses, refined with the normal iteration counts: a refinement must not move
# good poses), 05, 15, 30 (0.5 deg / 5 mm, 1.5 deg / 15 mm, 3 deg / 30 mm); a KIND alone
# stands for all four. Kinds (bg, blobx, fac and part on a textured backdrop with vignetting
# 0.3 and JPEG photos of quality 90):
#   bg     the object (the mesh, or the blob)
#   blobx  the same, its mesh with a bulge of 0.12 x the object size that the photos lack
#   fac    a facade with relief, all of it in the mesh
#   part   the facade, the mesh only its central 60 % (its borders inside the photos)
#   vj     the object on the plain grey background (vignetting and JPEG only)
#   facp   the facade alone on the plain grey background, clean photos (to compare fac with)
#   partp  the same, the mesh its central 60 % (to compare part with)
# Their 00 scenes also get the two "truth" rows; s00 is the clean scene refined from the truth.
#
#   bench/refine_table.sh [--mesh FILE] [--views 12] [--seed 3] [--scenes "s05 s15 s30 e05 e15"]
#                         [--build DIR] [--scratch DIR] [--levels N]
#   e.g. --scenes "bg00 fac00 part05" or --scenes "bg part blobx fac vj"
#
# The mesh defaults to ../shared/data/meshes/stanford-bunny.obj beside the repository, else a
# generated blob of 36k vertices (the facades are generated at 36k vertices). Scenes and runs
# stay in the scratch folder (default /tmp/velunor-refine); a scene already there is reused.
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
    -h|--help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "refine_table: unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)

kinds="bg part blobx fac vj facp partp"
real=(--background textured --vignetting 0.3 --photo-format jpeg --jpeg-quality 90)

# Scene name -> rotation (deg), translation (units), exposure spread.
scene_settings() {
  case "$1" in
    s05) echo "0.5 0.005 0" ;;
    s15) echo "1.5 0.015 0" ;;
    s30) echo "3 0.03 0" ;;
    e05) echo "0.5 0.005 0.25" ;;
    e15) echo "1.5 0.015 0.25" ;;
    *00) echo "0 0 0" ;;
    *05) echo "0.5 0.005 0" ;;
    *15) echo "1.5 0.015 0" ;;
    *30) echo "3 0.03 0" ;;
  esac
}

# The kind of a scene name, empty for the clean scenes (s00 ... e15).
scene_kind() {
  local kind
  for kind in $kinds; do
    [[ $1 =~ ^${kind}(00|05|15|30)$ ]] && { echo "$kind"; return 0; }
  done
  case "$1" in
    s00|s05|s15|s30|e05|e15) return 0 ;;
  esac
  echo "refine_table: unknown scene $1" >&2
  exit 2
}

# What the generator makes for a kind, beyond the object and the start error.
kind_args() {
  case "$1" in
    bg) echo "${real[*]}" ;;
    part) echo "--shape facade --partial 0.6 ${real[*]}" ;;
    blobx) echo "--spurious 0.12 ${real[*]}" ;;
    fac) echo "--shape facade ${real[*]}" ;;
    vj) echo "--vignetting 0.3 --photo-format jpeg --jpeg-quality 90" ;;
    facp) echo "--shape facade" ;;
    partp) echo "--shape facade --partial 0.6" ;;
  esac
}

make_scene() {
  local name=$1 dir="$scratch/scenes/$1" kind
  [[ -f "$dir/truth/true_poses.txt" ]] && return 0
  kind=$(scene_kind "$name")
  read -r rot trans exposure <<<"$(scene_settings "$name")"
  local source=(--vertices 36000)
  [[ -f "$mesh" ]] && source=(--mesh "$mesh")
  local extra=()
  [[ -n $kind ]] && read -r -a extra <<<"$(kind_args "$kind")"
  [[ $kind == fac* || $kind == part* ]] && source=(--vertices 36000)
  "$build/velunor_scene" generate --out "$dir" "${source[@]}" --views "$views" --seed "$seed" \
    --rot-noise "$rot" --trans-noise "$trans" --exposure "$exposure" "${extra[@]}" >/dev/null 2>&1
  # From the truth means from exactly the true poses.
  [[ $name == *00 ]] && cp "$dir/truth/true_poses.txt" "$dir/data/pose.txt"
  return 0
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

# The scene list with every bare kind made into its four start errors.
expanded=()
for name in $scenes; do
  if [[ " $kinds " == *" $name "* ]]; then
    expanded+=("${name}00" "${name}05" "${name}15" "${name}30")
  else
    scene_kind "$name" >/dev/null
    expanded+=("$name")
  fi
done

echo "| scene | mode | rot mean ° | trans mean mm | mutual rot ° | common rot ° | common trans mm | colour RMSE | photometric | time s |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for name in "${expanded[@]}"; do
  make_scene "$name"
  kind=$(scene_kind "$name")
  modes=(classic robust robust+exposure truth "truth robust")
  [[ -n $kind && $name != *00 ]] && modes=(classic robust robust+exposure)
  for mode in "${modes[@]}"; do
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
    (cd "$run" && "$build/velunor" --headless "${flags[@]}" >stdout.txt 2>stderr.txt) || true
    end=$(date +%s.%N)
    line=$("$build/velunor_scene" evaluate --scene "$run" --one-line 2>/dev/null) || line=""
    mm() { awk -v t="$1" 'BEGIN { if (t == "") print "nan"; else print 1000 * t }'; }
    num() { [[ -n $1 ]] && echo "$1" || echo nan; }
    printf '| %s | %s | %.3f | %.2f | %.3f | %.3f | %.2f | %.2f | %.2f | %.1f |\n' "$name" "$mode" \
      "$(num "$(value refined_rot_mean "$line")")" "$(mm "$(value refined_trans_mean "$line")")" \
      "$(num "$(value refined_rel_rot_mean "$line")")" \
      "$(num "$(value refined_common_rot "$line")")" \
      "$(mm "$(value refined_common_trans "$line")")" \
      "$(num "$(value color_rmse "$line")")" "$(num "$(value photometric "$line")")" \
      "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  done
done
