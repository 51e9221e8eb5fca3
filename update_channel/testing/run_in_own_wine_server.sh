#!/usr/bin/env bash
# Runs a Windows test program under Wine in a copy of the current prefix, and
# so with a Wine server of its own: the program is the first of its session
# and starts the desktop (and its shell) itself, outside any job. Other
# tests' hosts put themselves into kill-on-close jobs; a desktop one of them
# started would go with it.
#
#   run_in_own_wine_server.sh PROGRAM [ARGUMENT...]
set -euo pipefail
own="$(mktemp -d)"
cleanup() {
  WINEPREFIX="$own/prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$own"
}
trap cleanup EXIT
# The system folder is shared through hard links (nothing here writes to it);
# the rest, registry included, is copied.
mkdir -p "$own/prefix/drive_c"
for entry in "$WINEPREFIX"/* "$WINEPREFIX"/.[!.]*; do
  [ -e "$entry" ] || continue
  case "$(basename "$entry")" in
    drive_c | wineserver*) ;;
    *) cp -a "$entry" "$own/prefix/" ;;
  esac
done
for entry in "$WINEPREFIX"/drive_c/*; do
  if [ "$(basename "$entry")" = windows ]; then
    cp -al "$entry" "$own/prefix/drive_c/"
  else
    cp -a "$entry" "$own/prefix/drive_c/"
  fi
done
WINEPREFIX="$own/prefix" "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-exec" "$@"
