#!/usr/bin/env bash
# Installs from Debian's packages whatever the build and the tests need and
# this machine lacks. Safe to run again: it installs nothing that is there.
#
# The i686 programs run under 32-bit Wine (wine32:i386 beside wine64, for
# which dpkg gets the i386 architecture where it lacks it), the 32-bit Linux
# build needs g++-multilib and lib32z1-dev. Where the runs will have to
# register qemu-i386 (scripts/i386.sh: the kernel does not execute 32-bit
# code and no handler of the machine's own takes it, or only a vandrel run's
# handler takes it, or VANDREL_I386_EMULATION=1 asks for it), qemu-user 10 or
# newer is installed too: from bookworm-backports on bookworm, whose own 7.2
# cannot start Wine, with a source for bookworm-backports added where apt has
# none.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/i386.sh
source scripts/i386.sh

packages=(
  cmake ninja-build g++ clang libgtest-dev googletest
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 wine32:i386 xvfb xauth x11-utils imagemagick fonts-vlgothic icoutils
  libclang-rt-14-dev zlib1g-dev liblz4-dev libzstd-dev
  g++-multilib lib32z1-dev
)

export DEBIAN_FRONTEND=noninteractive
updated=""
apt_update() {
  [ -n "$updated" ] && return 0
  as_root apt-get update -qq
  updated=1
}
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture (for wine32:i386)"
  as_root dpkg --add-architecture i386
  updated=""
  apt_update
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt_update
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The emulator, where the runs will have to register one for the 32-bit
# programs (scripts/i386.sh decides, without changing anything).
i386_decide
if [ "$i386_route" = emulate ]; then
  if ! i386_emulator >/dev/null; then
    echo "i686: $i386_why: installing qemu-user 10 or newer"
    apt_update
    candidate=$(apt-cache policy qemu-user | sed -n 's/^ *Candidate: //p')
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if dpkg --compare-versions "${candidate:-0}" ge 1:10; then
      as_root apt-get install -y -qq --no-install-recommends qemu-user >/dev/null
    elif [ "$codename" = bookworm ]; then
      # Backports from the same mirror as the release itself. The formats
      # are apt's own $(FIELD) placeholders.
      # shellcheck disable=SC2016
      mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk '$2 == "bookworm" {print $1; exit}')
      # shellcheck disable=SC2016
      if ! apt-get indextargets --format '$(RELEASE)' | grep -qx bookworm-backports; then
        printf '%s\n' 'Types: deb' "URIs: ${mirror:?no mirror of bookworm is configured}" \
          'Suites: bookworm-backports' 'Components: main' \
          'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
          as_root tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
      fi
      updated=""
      apt_update
      as_root apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null
    fi
    i386_emulator >/dev/null || {
      echo "i686: no qemu-i386 of version 10 or newer could be installed (candidate: ${candidate:-none})" >&2
      exit 1
    }
  fi
fi
