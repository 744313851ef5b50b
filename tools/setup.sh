#!/usr/bin/env bash
# Fresh machine to working plug-in: installs the Debian packages, builds in
# Release, installs the plug-ins for the current user (~/.vst, ~/.vst3,
# ~/.lv2) and renders the demo piece to demo.wav in the repository root.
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

# The main job: the demo piece played by the demo instrument (streamed from
# its WAV files) through the plug-in's processor.
build/tools/orvel-render \
    --instrument "build/demo/Orvel Demo Keys (WAV).qrx" \
    --midi build/demo/demo.mid \
    --out demo.wav
echo "  Demo:       $PWD/demo.wav (rendered from build/demo/demo.mid)"
