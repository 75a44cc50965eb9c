#!/bin/sh
# Starts the program with throwaway user folders, checks that it is still running after a few
# seconds (the page loads in about one), then ends it.
set -u
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache "$1" >"$dir/log" 2>&1 &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"; status=$?
  echo "the program ended early with status $status:"; cat "$dir/log"
  exit 1
fi
kill -TERM "$pid"
wait "$pid" 2>/dev/null
pid=
exit 0
