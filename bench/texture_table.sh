#!/usr/bin/env bash
# Texture against vertex colours on generated scenes whose photographs hold detail finer than
# the mesh. Two kinds of scene, 12 views at 640 x 480, seed 3:
#   blob    the procedural blob of about 3,000 faces, photographed with every face split
#           1-to-4 three times (velunor_scene generate --texture-detail 3)
#   bunny   the Stanford bunny simplified to about 3,000 faces, photographed whole
#           (--coarse-faces 3000); left out when the mesh is not there
# each from the true poses (00) and from 1.5 deg / 15 mm (15), run with --refine robust, with
# and without --texture. Prints one markdown row per run: the colour RMSE (0..255) inside the
# faces of the vertex colours and of the texture (velunor_scene evaluate-texture), their
# ratio, the share of faces textured, the points' mean distance to the photographed surface,
# the pose error and the run time. Without a --texture option in the program the texture
# runs are left out, with a note. A "truth" row per 00 scene (no run) scores the true vertex
# colours: the best that colours at the vertices can do on that mesh.
#
#   bench/texture_table.sh [--mesh FILE] [--scenes "blob00 blob15 bunny00 bunny15"]
#                          [--texture-args "--texture-size 2048"] [--build DIR] [--scratch DIR]
#                          [--velunor FILE]   (the program to measure; default DIR/velunor)
#
# Scenes and runs stay in the scratch folder (default /tmp/velunor-texture); a scene already
# there is reused.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
mesh="$repo/../shared/data/meshes/stanford-bunny.obj"
scenes="blob00 blob15 bunny00 bunny15"
texture_args=""
build="$repo/build"
scratch=/tmp/velunor-texture
velunor=""

while (($#)); do
  case "$1" in
    --mesh) mesh=$2; shift 2 ;;
    --scenes) scenes=$2; shift 2 ;;
    --texture-args) texture_args=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --velunor) velunor=$2; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "texture_table: unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
velunor=${velunor:-$build/velunor}

textures=(no yes)
# The help read whole first: grep -q would close the pipe early, and pipefail count that.
help=$("$velunor" --help 2>&1 || true)
if [[ $help != *--texture* ]]; then
  echo "texture_table: $velunor has no --texture option; only the vertex colours are measured" >&2
  textures=(no)
fi

make_scene() {
  local name=$1 dir="$scratch/scenes/$1" rot=0 trans=0 source
  [[ -f "$dir/truth/true_poses.txt" ]] && return 0
  [[ $name == *15 ]] && { rot=1.5; trans=0.015; }
  case "$name" in
    blob*) source=(--vertices 1500 --texture-detail 3) ;;
    bunny*) source=(--mesh "$mesh" --coarse-faces 3000) ;;
  esac
  "$build/velunor_scene" generate --out "$dir" "${source[@]}" --views 12 --seed 3 \
    --rot-noise "$rot" --trans-noise "$trans" >/dev/null 2>&1
  # From the truth means from exactly the true poses.
  [[ $name == *00 ]] && cp "$dir/truth/true_poses.txt" "$dir/data/pose.txt"
  return 0
}

value() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }
num() { [[ -n $1 ]] && echo "$1" || echo nan; }

echo "| scene | texture | vertex colours RMSE | texture RMSE | texture / vertex | textured faces | surface gap mm | rot mean ° | time s |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for name in $scenes; do
  case "$name" in
    blob00|blob15|bunny00|bunny15) ;;
    *) echo "texture_table: unknown scene $name" >&2; exit 2 ;;
  esac
  if [[ $name == bunny* && ! -f $mesh ]]; then
    echo "texture_table: $mesh is not there; $name left out" >&2
    continue
  fi
  make_scene "$name"
  if [[ $name == *00 ]]; then
    run="$scratch/runs/$name-truth"
    rm -rf "$run"
    mkdir -p "$run/out"
    cp "$scratch/scenes/$name/truth/true_colors.ply" "$run/out/colored_mesh.ply"
    line=$("$build/velunor_scene" evaluate-texture --scene "$scratch/scenes/$name" --run "$run/out" \
      --one-line 2>/dev/null) || line=""
    printf '| %s | truth | %.2f | - | - | - | %.2f | - | - |\n' "$name" \
      "$(num "$(value vertex_rmse "$line")")" \
      "$(awk -v g="$(num "$(value gap_mean "$line")")" 'BEGIN { print 1000 * g }')"
  fi
  for texture in "${textures[@]}"; do
    run="$scratch/runs/$name-texture-$texture"
    rm -rf "$run"
    mkdir -p "$run/data"
    ln -s "$scratch/scenes/$name/truth" "$run/truth"
    for f in "$scratch/scenes/$name"/data/*; do ln -s "$f" "$run/data/$(basename "$f")"; done
    flags=(--refine robust)
    # shellcheck disable=SC2206
    [[ $texture == yes ]] && flags+=(--texture $texture_args)
    start=$(date +%s.%N)
    (cd "$run" && "$velunor" --headless "${flags[@]}" >stdout.txt 2>stderr.txt) || true
    end=$(date +%s.%N)
    line=$("$build/velunor_scene" evaluate-texture --scene "$run" --one-line 2>/dev/null) || line=""
    poses=$("$build/velunor_scene" evaluate --scene "$run" --one-line 2>/dev/null) || poses=""
    share=$(value textured_share "$line")
    printf '| %s | %s | %.2f | %s | %s | %s | %.2f | %.3f | %.1f |\n' "$name" "$texture" \
      "$(num "$(value vertex_rmse "$line")")" \
      "$(v=$(value texture_rmse "$line"); [[ -n $v ]] && printf '%.2f' "$v" || echo -)" \
      "$(v=$(value ratio "$line"); [[ -n $v ]] && printf '%.3f' "$v" || echo -)" \
      "$([[ -n $share ]] && awk -v s="$share" 'BEGIN { printf "%.1f %%", 100 * s }' || echo -)" \
      "$(awk -v g="$(num "$(value gap_mean "$line")")" 'BEGIN { print 1000 * g }')" \
      "$(num "$(value refined_rot_mean "$poses")")" \
      "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  done
done
