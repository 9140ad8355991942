#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the shell need,
# skipping the ones already present. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev brotli
  nlohmann-json3-dev libgtest-dev googletest libx11-dev
  xvfb xauth xdotool x11-utils imagemagick dbus dbus-x11 minisign openssl python3
  python3-gi
  openbox
  # the clipboard seen from outside the shell, for the copy and paste tests
  xclip
  # a notification daemon of the desktop for the notification tests
  dunst
  # a tray that speaks only XEmbed, under which closing the window must not lose it
  trayer
  fonts-dejavu-core
  # /usr/bin/pkexec: the updater's administrator step, refused in the tests
  pkexec
  # scripts/package.sh and its tests: dependencies from the shared libraries, the desktop entry and the .deb checks
  dpkg-dev desktop-file-utils lintian xdg-utils
  # scripts/release.sh: the apt repository's indexes (apt-ftparchive) and their OpenPGP signatures
  apt-utils gnupg
  # The Wayland lane of the end-to-end tests: KWin as the compositor, the desktop portal with its
  # KDE backend (which needs Qt's Wayland platform), and the key injector's protocol and headers
  kwin-wayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5 plasma-wayland-protocols
  libwayland-dev wayland-protocols
  # clang's libFuzzer runtime (libclang_rt.fuzzer) for the fuzz targets under fuzz/
  libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
