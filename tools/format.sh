#!/usr/bin/env bash
# Formats our C++ sources with .clang-format, or with --check fails when any
# file is not formatted (CI).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')

if [ "${1:-}" = "--check" ]; then
    clang-format --dry-run -Werror "${files[@]}"
    echo "All ${#files[@]} sources are formatted."
else
    clang-format -i "${files[@]}"
fi
