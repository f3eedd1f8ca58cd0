#!/usr/bin/env bash
# Pose quality on a real COLMAP project, measured by the model's own tie points reprojected
# under the refined poses (no ground truth needed): from the model's poses and from starts
# perturbed by 0.3 deg / 0.03 units, 1 deg / 0.1 units and 3 deg / 0.3 units (every camera
# turned about a random axis and moved in a random direction, seeded), classic and robust,
# with the tie points anchoring the poses (default weight) and without them (weight 0).
# Prints a markdown table: start, mode, weight, the tie points' mean / median error over all
# observations, the worst image's mean, views kept at their start pose, the mean residual at
# the first iteration's start and at the last iteration's end, and the run's time.
#
#   bench/tie_points_table.sh [--project DIR] [--starts "0 0.3 1 3"] [--modes "classic robust"]
#                             [--weights "default 0"] [--build DIR] [--scratch DIR]
#
# The project defaults to ../shared/data/chateau beside the repository (images/, sparse/0,
# mesh.ply). Runs stay in the scratch folder (default /tmp/velunor-ties).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
project="$repo/../shared/data/chateau"
starts="0 0.3 1 3"
modes="classic robust"
weights="default 0"
build="$repo/build"
scratch=/tmp/velunor-ties
while [ $# -gt 0 ]; do
  case "$1" in
    --project) project=$2; shift 2 ;;
    --starts) starts=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --weights) weights=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
project=$(cd "$project" && pwd)
mkdir -p "$scratch"
text="$scratch/model"
if [ ! -f "$text/images.txt" ]; then
  mkdir -p "$text"
  colmap model_converter --input_path "$project/sparse/0" --output_path "$text" \
    --output_type TXT >/dev/null
fi

# mean, median, worst image and its mean of a model's tie points under the poses of DIR.
tie_errors() {
  "$build/velunor_scene" evaluate-tie-points --model "$text" --poses "$1" --one-line 2>/dev/null |
    sed -E 's/^mean=([^ ]+) median=([^ ]+) worst_image=([^ ]+) worst_mean=([^ ]+).*/\1 \2 \3 \4/'
}

echo "| start | mode | weight | tie mean px | tie median px | worst image px | kept start | residual first | residual last | time s |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for start in $starts; do
  shift_units=$(python3 -c "print($start / 10)")
  model="$scratch/start$start"
  python3 "$repo/bench/perturb_colmap_model.py" "$text" "$model" "$start" "$shift_units" 7
  read -r mean median worst_name worst < <(tie_errors "$model")
  echo "| $start° | start | | $mean | $median | $worst ($worst_name) | | | | |"
  for mode in $modes; do
    for weight in $weights; do
      out="$scratch/run-$start-$mode-$weight"
      args=(--headless --quiet --refine "$mode" --colmap "$model" --images "$project/images"
            --mesh "$project/mesh.ply" --out "$out")
      [ "$weight" != default ] && args+=(--tie-point-weight "$weight")
      t0=$(date +%s.%N)
      "$build/velunor" "${args[@]}" >/dev/null 2>"$scratch/run-$start-$mode-$weight.log" || true
      t1=$(date +%s.%N)
      read -r mean median worst_name worst < <(tie_errors "$out/colmap")
      figures=$(python3 - "$out/report.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
first = r["iterations"][0]["views"]
last = r["iterations"][-1]["views"]
mean = lambda vs, k: sum(v[k] for v in vs) / max(1, len(vs))
print(len(r["kept_start_poses"]), "%.5f" % mean(first, "residual_start"),
      "%.5f" % mean(last, "residual_end"))
PY
)
      read -r kept first last <<<"$figures"
      echo "| $start° | $mode | $weight | $mean | $median | $worst ($worst_name) | $kept | $first | $last | $(python3 -c "print('%.0f' % ($t1 - $t0))") |"
    done
  done
done
