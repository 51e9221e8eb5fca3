#!/usr/bin/env bash
# Runs a Windows test program under Wine in a copy of the prefix template
# (testing/wine/wine-env), and so with a Wine server of its own: the program is the first of its session
# and starts the desktop (and its shell) itself, outside any job. Other
# tests' hosts put themselves into kill-on-close jobs; a desktop one of them
# started would go with it.
#
#   run_in_own_wine_server.sh PROGRAM [ARGUMENT...]
set -euo pipefail
scripts="$(dirname "${BASH_SOURCE[0]}")/../../testing/wine"
own="$(mktemp -d)"
cleanup() {
  WINEPREFIX="$own/prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$own"
}
trap cleanup EXIT
"$scripts/copy-wine-prefix" "${QUORVA_WINE_TEMPLATE:-$WINEPREFIX}" "$own/prefix"
WINEPREFIX="$own/prefix" "$scripts/wine-exec" "$@"
