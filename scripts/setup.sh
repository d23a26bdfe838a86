#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12. Idempotent: quick
# when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev brotli
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libx11-dev
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  fonts-noto-cjk googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 webkit2gtk-driver xdotool x11-utils imagemagick ffmpeg
  chromium minisign openbox haskell-status-notifier-item-utils curl python3 openssl
  wmctrl jdupes rdfind fdupes libimage-exiftool-perl
  python3-gi graphviz
  clang-16 libc++-16-dev libc++abi-16-dev libfuzzer-16-dev libclang-rt-16-dev
)
# Node.js and npm: the machine's own when present (a Node.js build that bundles npm), else Debian's.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# One dpkg-query for all of them: a call per package took seconds on every start.
missing=()
declare -A installed=()
while read -r name status; do
  [ "$status" = "installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${#missing[@]} Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages, from the committed lock file.
if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  echo "== installing the page's packages (npm ci, about a minute on a fresh clone)"
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
