#!/usr/bin/env bash
# Installs what is missing, builds the release programs and starts Lumacrest.
# The desktop program is not part of the build yet, so this runs lumacrest-cli: with files it
# describes each of them, with a lumacrest-cli command (info, convert, --help) it runs that.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLUMACREST_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
cli=build/lumacrest-cli
echo "Lumacrest: the desktop program is not built yet; running lumacrest-cli." >&2
case "${1:-}" in
  "") exec "$cli" --help ;;
  info|convert|--help|-h|--version) exec "$cli" "$@" ;;
esac
status=0
for file in "$@"; do
  "$cli" info "$file" || status=$?
done
exit $status
