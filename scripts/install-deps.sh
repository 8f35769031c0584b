#!/usr/bin/env bash
# Installs every Debian package that velmar needs to build, run and test.
# Safe to run again: it only asks apt for what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  # Qt 5 with WebKit
  qtbase5-dev qtbase5-dev-tools libqt5webkit5-dev libqt5svg5-dev
  # kit: XML, TLS, GLib, ICE
  libexpat1-dev libssl-dev libglib2.0-dev libnice-dev
  # media
  libopus-dev libvpx-dev libyuv-dev libwebrtc-audio-processing-dev libpulse-dev libv4l-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice gstreamer1.0-pulseaudio
  gstreamer1.0-tools pulseaudio pulseaudio-utils
  # remote desktop
  zlib1g-dev libjpeg62-turbo-dev libpixman-1-dev libxkbcommon-dev libxkbcommon-x11-dev
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxtst-dev libxrandr-dev libxi-dev
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libxcb-xtest0-dev libxcb-xinput-dev libxcb-xkb-dev libxcb-res0-dev libxcb-image0-dev
  libxres-dev libxss-dev x11-xserver-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool x11-utils xclip trayer
  libvncserver-dev x11vnc tigervnc-viewer tigervnc-standalone-server gvncviewer libxrender-dev
  prosody coturn python3-slixmpp openssl iproute2 dbus-daemon
  # the system-wide install test: a private mount namespace (unshare, nsenter) with overlays
  util-linux mount
  # the update script unpacks the update package
  unzip
  fonts-noto-cjk
  # the photograph of the remote-desktop benchmarks' photo frames
  mate-backgrounds
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
APT_OPTS=(-o DPkg::Lock::Timeout=600 -y --no-install-recommends)
echo "Installing: ${missing[*]}"
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
$SUDO apt-get "${APT_OPTS[@]}" install -q "${missing[@]}"
# The testbed starts its own servers; the packaged services stay off.
for svc in prosody coturn; do
  $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true
  $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
