#!/usr/bin/env bash
# Fresh machine to working plug-in: installs the Debian packages, builds in
# Release, installs the plug-ins for the current user (~/.vst, ~/.vst3,
# ~/.lv2) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
tools/build.sh
cmake --install build --prefix "$HOME/.local"

echo
echo "Installed:"
echo "  VST 2:      $HOME/.vst/Orvel Sampler Player.so"
echo "  VST3:       $HOME/.vst3/Orvel Sampler Player.vst3"
echo "  LV2:        $HOME/.lv2/Orvel Sampler Player.lv2"
echo "  Standalone: $HOME/.local/bin/Orvel Sampler Player"
