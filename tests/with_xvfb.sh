#!/usr/bin/env bash
# Runs a command under its own virtual X server. The display number is drawn at random from a
# wide range rather than taken as the lowest free one: a server of another run that is just
# shutting down removes its socket late and would cut off a new server on the same number.
# Xvfb reports through -displayfd when it accepts connections, so there is no start race.
set -uo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for attempt in $(seq 1 20); do
  number=$((200 + RANDOM % 30000))
  [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]] && continue
  rm -f "$dir/display"
  mkfifo "$dir/display"
  Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  if read -r reported <"$dir/display" && [[ -n "$reported" ]]; then
    DISPLAY=":$number" "$@"
    status=$?
    if [[ $status -ne 0 ]] && ! kill -0 "$xvfb" 2>/dev/null && [[ $attempt -lt 3 ]]; then
      # The server itself went away under the tests (it can on a loaded machine): their
      # failures say nothing of the program, so they run again on a fresh server.
      echo "with_xvfb: the X server :$number ended during the tests; running them again" >&2
      cat "$dir/xvfb.log" >&2
      wait "$xvfb" 2>/dev/null
      continue
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    exit "$status"
  fi
  wait "$xvfb" 2>/dev/null
done
echo "with_xvfb: could not start Xvfb:" >&2
cat "$dir/xvfb.log" >&2
exit 1
