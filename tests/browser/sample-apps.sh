#!/usr/bin/env bash
# Copies the live device's two sample apps from examples/ into DIR:
#   Sample.app   com.example.inkwisp.sample: colour bands and a button that
#                changes colour when tapped (100, 300, 175 x 60 points)
#   Windows.app  com.example.inkwisp.windows: two windows, the second over
#                the lower half
set -euo pipefail
dir=${1:?usage: sample-apps.sh DIR}
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
mkdir -p "$dir"
rm -rf "$dir/Sample.app" "$dir/Windows.app"
cp -R "$examples/Sample.app" "$dir/Sample.app"
cp -R "$examples/TwoWindows.app" "$dir/Windows.app"
