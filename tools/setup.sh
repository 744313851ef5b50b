#!/usr/bin/env bash
# Fresh machine to working plug-in: installs the Debian packages, builds the
# product in Release (plug-ins, tools, demo; the tests are built by
# tools/run-tests.sh), installs the plug-ins for the current user (~/.vst,
# ~/.vst3, ~/.lv2), the demo into the shared instrument library, and renders
# the demo piece to demo.wav in the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
tools/build.sh --product
cmake --install build --prefix "$HOME/.local"

library="$(sed -n 's/^ORVEL_INSTRUMENT_INSTALL_DIR:PATH=//p' build/CMakeCache.txt)"

echo
echo "Installed:"
echo "  VST 2:       $HOME/.vst/Orvel Sampler Player.so"
echo "  VST3:        $HOME/.vst3/Orvel Sampler Player.vst3"
echo "  LV2:         $HOME/.lv2/Orvel Sampler Player.lv2"
echo "  Standalone:  $HOME/.local/bin/Orvel Sampler Player"
echo "  Instruments: $library (every format's library)"

# The main job: the demo piece played by the demo instrument (streamed from
# its WAV files) through the plug-in's processor.
build/tools/orvel-render \
    --instrument "build/demo/Orvel Demo Keys (WAV).qrx" \
    --midi build/demo/demo.mid \
    --out demo.wav
echo "  Demo:        $PWD/demo.wav (rendered from build/demo/demo.mid)"

# Earlier installs put a copy of the demo beside each plug-in. Those folders
# are the user's now: say what they do, touch nothing.
for old in "$HOME/.vst/Orvel Sampler Player.instruments" \
    "$HOME/.vst3/Orvel Sampler Player.instruments" \
    "$HOME/.lv2/Orvel Sampler Player.instruments"; do
    if [ -d "$old" ]; then
        echo
        echo "Note: $old is from an earlier install. While it exists, that"
        echo "format plays it instead of the shared library. Move your own instruments"
        echo "into $library and remove it"
        case "$old" in
            */.lv2/*) echo "(LV2 hosts take it for a broken bundle and report errors on every scan)." ;;
            *) echo "(nothing else depends on it)." ;;
        esac
    fi
done
