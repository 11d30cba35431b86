#!/usr/bin/env bash
# Fails when a project include names no folder, or when a file of platform/, kit/, app/ or agent/
# includes an area above its own (or another area of its own level). The order, bottom to top, is the
# one in ARCHITECTURE.md.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.h' '*.cpp' | xargs grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' | awk '
BEGIN {
    n = split("basics agent|look|glass|components|looksettings access|menubar|hub|gateway|projects|menushell|devices|stats", kl, "|")
    for (i = 1; i <= n; i++) { m = split(kl[i], a, " "); for (j = 1; j <= m; j++) kit[a[j]] = i }
    n = split("common|backup ui|security places settings|envvault devices|passwords|keys restore|onboarding selftest|shell", al, "|")
    for (i = 1; i <= n; i++) { m = split(al[i], a, " "); for (j = 1; j <= m; j++) app[a[j]] = i }
    bad = 0
}
# The rank of a path: platform below the kit below the app; -1 for what has no rank (tests, bench).
function rank(path,    p, k) {
    k = split(path, p, "/")
    if (p[1] == "platform") return 0
    if (p[1] == "kit" && k > 2 && (p[2] in kit)) return 100 + kit[p[2]]
    if (p[1] == "app" && k == 2) return 300
    if (p[1] == "agent" && k == 2) return 300
    if (p[1] == "app" && k > 2 && (p[2] in app)) return 200 + app[p[2]]
    return -1
}
function area(path,    p, k) {
    k = split(path, p, "/")
    return (k > 2 && (p[1] == "kit" || p[1] == "app")) ? p[1] "/" p[2] : p[1]
}
{
    file = $0; sub(/:.*/, "", file)
    name = $0; sub(/^[^"]*"/, "", name); sub(/".*/, "", name)
    if (name ~ /\.moc$/) next
    if (name !~ /\//) { print file ": includes \"" name "\" without its folder"; bad = 1; next }
    own = rank(file); other = rank(name)
    if (own < 0 || other < 0 || area(file) == area(name)) next
    if (other >= own) { print file ": includes \"" name "\" from an area above or beside its own"; bad = 1 }
}
END { exit bad }
' || { echo "check-layout: see ARCHITECTURE.md for the areas and their order" >&2; exit 1; }
