#!/usr/bin/env bash
# Installs what building and testing kdxcfg needs on Debian, when it is missing.
set -euo pipefail
pkgs=(cmake make g++ clang clang-format libclang-rt-14-dev qt6-base-dev qt6-serialport-dev libgl1-mesa-dev
      adwaita-icon-theme xvfb xauth openbox x11-utils ansible-core
      qt6-svg-dev libqt6svg6 desktop-file-utils appstream lintian dpkg-dev file man-db gzip
      libtomlplusplus-dev python3-jsonschema openssh-server bash-completion shared-mime-info xdg-utils
      libglib2.0-bin pkg-config debhelper xz-utils autopkgtest mmdebstrap uidmap
      python3-pytest pylint pycodestyle yamllint python3-voluptuous)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
