#!/bin/sh
# Starts the program with throwaway user folders, checks that it is still running after a few
# seconds (the page loads in about one), that its window's class names its desktop entry (a
# desktop shell pairs the two by it, for the entry's icon and name), then ends it.
#   starts.sh EXECUTABLE DESKTOP_FILE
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
# The entry's id is its file name; StartupWMClass, when it has one, must be the window's.
entry=$(basename "$2" .desktop)
wmclass=$(sed -n 's/^StartupWMClass=//p' "$2")
# xdotool matches the class's instance part (what desktop shells compare with the entry) as a
# regular expression: the dots are escaped.
pattern="^$(printf '%s' "$entry" | sed 's/[.]/\\./g')\$"
if [ -z "$(xdotool search --all --onlyvisible --pid "$pid" --classname "$pattern" 2>/dev/null)" ]; then
  echo "no window of the program has the class of its desktop entry '$entry'"
  xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 3
  exit 1
fi
if [ -n "$wmclass" ] && [ "$wmclass" != "$entry" ]; then
  echo "the entry's StartupWMClass '$wmclass' is not its id '$entry'"; exit 1
fi
kill -TERM "$pid"
wait "$pid" 2>/dev/null
pid=
exit 0
