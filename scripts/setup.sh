#!/usr/bin/env bash
# Installs the Debian packages Velunor needs (only those missing), then configures and builds
# it (Release) into ./build. Usage: scripts/setup.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libeigen3-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-highgui-dev
  libopencv-features2d-dev libopencv-flann-dev  # feature tracks: SIFT and its matcher
  libpng-dev zlib1g-dev libturbojpeg0-dev
  libcgal-dev
  libmaxflow-dev libstb-dev  # texture atlas: view labelling by graph cut, chart packing
  libcli11-dev nlohmann-json3-dev
  freeglut3-dev libglu1-mesa-dev
  libegl-dev libegl-mesa0 libgl1-mesa-dri
  libglfw3-dev libglew-dev libglm-dev
  libgtest-dev libbenchmark-dev xvfb xauth xdotool tmux
  libopenmpi-dev openmpi-bin
  colmap  # only for the tests that read the models COLMAP itself writes
  python3-open3d  # only for the test that reads colored_mesh.ply with another program's reader
)

scripts/install_packages.sh setup "${packages[@]}"

build_dir=${VELUNOR_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@" >&2
cmake --build "$build_dir" -j "$(nproc)" >&2
