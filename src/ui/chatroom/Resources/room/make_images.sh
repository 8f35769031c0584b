#!/bin/sh
# Draws the member list's images as SVG. Run it in this folder, then render each SVG to the PNG
# beside it (see src/ui/Resources/README.md: QSvgRenderer into a transparent image of the SVG's
# size).
set -e
ON='#2878be'
OFF='#a7b1bb'
glyph() { # name colour body
  printf '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="16" viewBox="0 0 32 16">%s</svg>\n' \
    "$(echo "$3" | sed "s/%s/$2/g")" > "$1.svg"
}
video='<rect x="8" y="4" width="11" height="8" rx="1.5" fill="%s"/><path d="M19.5 8 L24 4.5 L24 11.5 Z" fill="%s"/>'
audio='<rect x="13.5" y="2" width="5" height="8" rx="2.5" fill="%s"/><path d="M11.5 8 Q11.5 12 16 12 Q20.5 12 20.5 8" fill="none" stroke="%s" stroke-width="1.3"/><rect x="15.4" y="12" width="1.2" height="2.5" fill="%s"/>'
share='<rect x="8.5" y="2.5" width="15" height="9" rx="1" fill="none" stroke="%s" stroke-width="1.4"/><rect x="14" y="12" width="4" height="1.5" fill="%s"/><rect x="12" y="13.5" width="8" height="1.2" fill="%s"/><path d="M13 9 L16 5 L19 9 Z" fill="%s"/>'
control='<path d="M12 2 L12 14 L15 11 L17.5 15 L19.5 14 L17 10 L21 10 Z" fill="%s"/>'
bars='<rect x="9" y="11" width="2.5" height="3" fill="%s"/><rect x="13" y="8" width="2.5" height="6" fill="%s"/><rect x="17" y="5" width="2.5" height="9" fill="%s"/><rect x="21" y="2" width="2.5" height="12" fill="%s"/>'
relay='<rect x="8" y="11" width="2.5" height="3" fill="%s"/><rect x="12" y="8" width="2.5" height="6" fill="%s"/><rect x="16" y="5" width="2.5" height="9" fill="%s"/><circle cx="22.5" cy="5" r="3" fill="none" stroke="%s" stroke-width="1.3"/><circle cx="22.5" cy="5" r="1" fill="#e08a1e"/>'
mkdir -p member-status-on member-status-off
glyph member-status-on/video-on "$ON" "$video"
glyph member-status-off/video-off "$OFF" "$video"
glyph member-status-on/audio-on "$ON" "$audio"
glyph member-status-off/audio-off "$OFF" "$audio"
glyph member-status-on/share-on "$ON" "$share"
glyph member-status-off/share-off "$OFF" "$share"
glyph member-status-on/control-on "$ON" "$control"
glyph member-status-off/control-off "$OFF" "$control"
glyph member-status-on/RSSI "#2e9b4f" "$bars"
glyph member-status-on/RSSI-relay "#2e9b4f" "$relay"
glyph member-status-off/RSSI "$OFF" "$bars"
cat > member-male.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32"><rect x="0.5" y="0.5" width="31" height="31" rx="4" fill="#e5f1fa" stroke="#b3d2e5"/><circle cx="16" cy="12" r="6" fill="#7fa9cc"/><path d="M5 29 Q5 19 16 19 Q27 19 27 29 Z" fill="#7fa9cc"/></svg>
SVG
