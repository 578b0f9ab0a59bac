#!/usr/bin/env bash
# Writes the live device's two sample apps into DIR:
#   Sample.app   com.example.inkwisp.sample: colour bands and a button that
#                changes colour when tapped (100, 300, 175 x 60 points)
#   Windows.app  com.example.inkwisp.windows: two windows, the second over
#                the lower half
set -euo pipefail
dir=${1:?usage: sample-apps.sh DIR}
mkdir -p "$dir/Sample.app" "$dir/Windows.app"
cat >"$dir/Sample.app/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.inkwisp.sample</string>
  <key>CFBundleDisplayName</key><string>Sample</string>
  <key>CFBundleExecutable</key><string>Sample</string>
  <key>SimulatedButton</key>
  <array><real>100</real><real>300</real><real>175</real><real>60</real></array>
</dict>
</plist>
PLIST
cat >"$dir/Windows.app/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.inkwisp.windows</string>
  <key>CFBundleDisplayName</key><string>Two Windows</string>
  <key>CFBundleExecutable</key><string>Windows</string>
  <key>SimulatedWindows</key>
  <array><string>UIWindow</string><string>UIWindow</string></array>
</dict>
</plist>
PLIST
