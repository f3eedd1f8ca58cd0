#!/usr/bin/env bash
# Whether --feature-tracks helps: native generated scenes (kinds as in refine_table.sh: fac,
# part, bg, blobx) from the true poses and from 0.5, 1.5 and 3 deg, refined classic and robust
# with and without feature tracks. One markdown row per scene and mode: mean and worst view
# rotation error, mean translation error, mutual rotation, common motion, and the views that
# end further from the truth than they started (more than 0.01 deg; from the truth: views that
# moved by more than that).
#
#   bench/feature_tracks_table.sh [--kinds "fac part bg blobx"] [--errors "00 05 15 30"]
#                                 [--modes "classic classic+tracks robust robust+tracks"]
#                                 [--build DIR] [--scratch DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
kinds="fac part bg blobx"
errors="00 05 15 30"
modes="classic classic+tracks robust robust+tracks"
build="$repo/build"
scratch=/tmp/velunor-tracks
while (($#)); do
  case "$1" in
    --kinds) kinds=$2; shift 2 ;;
    --errors) errors=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "feature_tracks_table: unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
real=(--background textured --vignetting 0.3 --photo-format jpeg --jpeg-quality 90)

kind_args() {
  case "$1" in
    bg) echo "--vertices 36000 ${real[*]}" ;;
    part) echo "--vertices 36000 --shape facade --partial 0.6 ${real[*]}" ;;
    blobx) echo "--vertices 36000 --spurious 0.12 ${real[*]}" ;;
    fac) echo "--vertices 36000 --shape facade ${real[*]}" ;;
  esac
}
error_args() {
  case "$1" in
    00) echo "0 0" ;; 05) echo "0.5 0.005" ;; 15) echo "1.5 0.015" ;; 30) echo "3 0.03" ;;
  esac
}

make_scene() {
  local dir="$scratch/scenes/$1$2"
  [[ -f "$dir/truth/true_poses.txt" ]] && return 0
  read -r rot trans <<<"$(error_args "$2")"
  read -r -a extra <<<"$(kind_args "$1")"
  "$build/velunor_scene" generate --out "$dir" --views 12 --seed 3 --rot-noise "$rot" \
    --trans-noise "$trans" --exposure 0 "${extra[@]}" >/dev/null 2>&1
  [[ $2 == 00 ]] && cp "$dir/truth/true_poses.txt" "$dir/data/pose.txt"
  return 0
}

echo "| scene | mode | rot mean ° | rot worst ° | trans mean mm | mutual rot ° | common rot ° | common trans mm | views worse | tracks | time s |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for kind in $kinds; do
  for err in $errors; do
    make_scene "$kind" "$err"
    scene="$scratch/scenes/$kind$err"
    for mode in $modes; do
      flags=()
      [[ $mode == robust* ]] && flags+=(--refine robust)
      [[ $mode == *+tracks ]] && flags+=(--feature-tracks)
      run="$scratch/runs/$kind$err-$mode"
      rm -rf "$run"
      mkdir -p "$run/data"
      ln -s "$scene/truth" "$run/truth"
      for f in "$scene"/data/*; do ln -s "$f" "$run/data/$(basename "$f")"; done
      start=$(date +%s.%N)
      (cd "$run" && "$build/velunor" --headless "${flags[@]}" >stdout.txt 2>stderr.txt) || true
      end=$(date +%s.%N)
      line=$("$build/velunor_scene" evaluate --scene "$run" --one-line 2>/dev/null) || line=""
      tracks=$(sed -n 's/.*feature tracks: \([0-9]*\) tracks.*/\1/p' "$run/stderr.txt")
      tr ' ' '\n' <<<"$line" | awk -F= -v scene="$kind$err" -v mode="$mode" -v t="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v tracks="${tracks:--}" '
        { v[$1] = $2 }
        END {
          worse = 0
          for (k in v) if (k ~ /^view[0-9]+_rot$/ && v[k] > v["start_rot_max"] + 0.01) worse++
          printf "| %s | %s | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | %d | %s | %.1f |\n", scene, mode,
            v["refined_rot_mean"], v["refined_rot_max"], 1000 * v["refined_trans_mean"],
            v["refined_rel_rot_mean"], v["refined_common_rot"], 1000 * v["refined_common_trans"],
            worse, tracks, t
        }'
    done
  done
done
