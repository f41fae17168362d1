#!/usr/bin/env bash
# Installs the Debian packages the build, the application and the tests need.
# Idempotent: packages already present are not touched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libminizip-dev libisal-dev zlib1g-dev
  libbrotli-dev libicu-dev libfmt-dev libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxres-dev
  libgtest-dev libgmock-dev nodejs npm
)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(xvfb xauth dbus dbus-x11 webkit2gtk-driver openssl xdotool x11-utils x11-apps desktop-file-utils xdg-utils ccache lld clang-19 libclang-rt-19-dev minisign unzip zip python3 libarchive-tools 7zip)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    # node and npm may come from elsewhere than Debian; accept working commands.
    if [[ "$package" == nodejs ]] && command -v node >/dev/null; then continue; fi
    if [[ "$package" == npm ]] && command -v npm >/dev/null; then continue; fi
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "==> Installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "==> Debian packages already installed"
fi
