#!/usr/bin/env bash
# Builds the programs and installs them for this account: arkel and its module under ~/.local
# (~/.local/bin/arkel, the menu entry, its icon) and the file agent as ~/Applications/Delmar Agent.app,
# where the permissions panel finds it. A running agent is restarted on the new program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh programs
prefix=${ARKEL_PREFIX:-$HOME/.local}
apps=${ARKEL_APPLICATIONS:-$HOME/Applications}
# Stripped: the build keeps its debug information, the installed programs need none.
cmake --install build --strip --prefix "$prefix"
cmake --install build --strip --component agent --prefix "$apps"
if command -v systemctl >/dev/null; then
  systemctl --user try-restart app.delmar.agent.service 2>/dev/null || true
fi
echo "Installed: $prefix/bin/arkel, and the file agent in $apps/Delmar Agent.app"
