#!/usr/bin/env bash
# Installs those of the given Debian packages that are not installed yet, with apt-get (through
# sudo when not root), telling which on standard error under the caller's name.
# Usage: scripts/install_packages.sh CALLER PACKAGE...
set -euo pipefail
caller=$1
shift

missing=()
for p in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "$caller: installing ${missing[*]}" >&2
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >&2
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
