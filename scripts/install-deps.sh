#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Vemora needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  g++ gcc cmake ninja-build pkg-config ccache clang libclang-rt-14-dev clang-format-14
  # libraries
  qt6-base-dev qt6-base-dev-tools
  libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libx264-dev
  libfdk-aac-dev libplist-dev libplist-utils libcjson-dev libssl-dev
  libsqlite3-dev sqlite3 libspdlog-dev libfmt-dev libarchive-dev
  libcpp-httplib-dev libavahi-client-dev libpulse-dev
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libxtst-dev libxi-dev
  libxkbcommon-dev libxkbcommon-x11-dev
  # running the client (onboard: the on-screen keyboard the receiver can ask
  # for; pkexec: loading the room camera's kernel module with the user's consent)
  pulseaudio pulseaudio-utils dbus dbus-x11 openssl onboard pkexec
  # tests and tools
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xserver-xorg-core xserver-xorg-video-dummy xdotool x11-utils x11-xserver-utils
  ffmpeg sox iproute2 unzip procps psmisc curl
  at-spi2-core python3-gi gir1.2-atspi-2.0 imagemagick openbox locales
)

# Tests of locale-free number texts need a locale with a decimal comma.
ensure_comma_locale() {
  if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "install-deps: de_DE.UTF-8 not generated"
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" = 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  ensure_comma_locale
  exit 0
fi
echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"

# fdk-aac lives in Debian's non-free component.
if ! grep -qsE '^Components:(.* )?non-free( |$)|^deb .* non-free( |$)' \
     /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; then
  URI=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$URI" ] || URI=http://deb.debian.org/debian
  printf 'Types: deb\nURIs: %s\nSuites: bookworm\nComponents: non-free\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$URI" \
    | $SUDO tee /etc/apt/sources.list.d/debian-nonfree.sources >/dev/null
  $SUDO chmod 644 /etc/apt/sources.list.d/debian-nonfree.sources
fi

export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -o DPkg::Lock::Timeout=600 -y -qq)
$SUDO "${APT[@]}" update
$SUDO env DEBIAN_FRONTEND=noninteractive "${APT[@]}" install --no-install-recommends "${missing[@]}"
ensure_comma_locale
echo "install-deps: done"
