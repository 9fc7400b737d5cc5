# The Debian packages the build, the tests and the demo need, and how they
# are installed: sourced by scripts/test and scripts/demo.
packages=(
  cmake ninja-build ccache g++ make pkg-config libgtk-3-dev libcurl4-openssl-dev libssl-dev libgtest-dev
  nlohmann-json3-dev
  python3 openssl ca-certificates iproute2 util-linux mount strace
  xvfb xauth xdotool weston imagemagick fonts-dejavu-core fonts-noto-color-emoji
  systemd dbus at-spi2-core libatk-adaptor python3-pyatspi gir1.2-atspi-2.0 python3-xlib
  dpkg-dev lintian man-db desktop-file-utils appstream devscripts
  ansible ansible-lint python3-apt openssh-server nginx-light sudo acl curl tinyproxy procps jq vde2
  chromium chromium-driver
)

install_packages() {
  local missing=() package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || die "need root or sudo to install: ${missing[*]}"
    sudo=(sudo)
  fi
  # sshd and nginx are started by the tests, in namespaces of their own: their
  # packages must not start them on the machine, which may not even run an
  # init system that could.
  local policy=/usr/sbin/policy-rc.d placed=false status=0
  if [[ ! -e "$policy" ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    placed=true
  fi
  "${sudo[@]}" apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    status=$?
  if $placed; then "${sudo[@]}" rm -f "$policy"; fi
  return "$status"
}
