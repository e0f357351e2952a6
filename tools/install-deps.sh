#!/bin/sh
# Installs the Debian packages kreditor needs to build and test, or says how.
# clang with its fuzzer runtime (libclang-rt), clang-tidy and clang-format: make ci-clang.
# dosbox runs a DOS menu program in the tests; desktop-file-utils checks kreditor.desktop;
# strace counts the bench's file calls and holds back reads in a network test.
PACKAGES="cmake g++ make pkg-config libncurses-dev libgtest-dev libvterm-dev libcups2-dev libcairo2-dev libktoblzcheck1-dev fonts-dejavu-core cups cups-filters ghostscript poppler-utils qpdf glusterfs-server glusterfs-client iproute2 util-linux mandoc man-db clang libclang-rt-14-dev clang-tidy clang-format ccache locales dpkg-dev file ncurses-term binutils dosbox desktop-file-utils strace"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing:$missing"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing || exit 1
else
  echo "kreditor needs these packages. Install them with:" >&2
  echo "  sudo apt-get install$missing" >&2
  exit 1
fi
