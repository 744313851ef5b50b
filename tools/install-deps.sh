#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Usage: tools/install-deps.sh   (as root, or through sudo)
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source fst-dev lv2-dev
    libgtest-dev libbenchmark-dev libfftw3-dev libsndfile1-dev libpng-dev libjpeg62-turbo-dev clang clang-format
    xvfb xauth x11-utils
)

missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" > /dev/null 2>&1 || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "All build dependencies are installed."
    exit 0
fi

run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
    run_as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${run_as_root[@]}" apt-get update
"${run_as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
