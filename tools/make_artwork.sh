#!/usr/bin/env bash
# Rebuilds the committed artwork in ui/framework/resources (and previews in the folder given, if any).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(mktemp -d)/make_artwork
g++ -O2 -std=c++20 -Wall -Wextra tools/make_artwork.cpp -ljpeg -o "$tool"
"$tool" ui/framework/resources "$@"
