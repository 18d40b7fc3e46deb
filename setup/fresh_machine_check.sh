#!/usr/bin/env bash
# Checks the README's two commands on a brand-new Debian 12 machine: builds a
# throw-away root with debootstrap holding only what a fresh machine of our
# kind has, copies a fresh clone of HEAD into it, and runs `./build.sh render`
# and `./build.sh test` there as root with no terminal, twice each (the second
# run must install nothing). Prints each command's time and exit status.
# Needs root, debootstrap and network; not part of CI.
#
#   setup/fresh_machine_check.sh DIR [MIRROR]
#
# DIR is created (or reused when it already holds a root); it is not removed.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: setup/fresh_machine_check.sh DIR [MIRROR]" >&2; exit 2; }
dir="$1"
mirror="${2:-http://deb.debian.org/debian}"
project="$(cd "$(dirname "$0")/.." && pwd)"
root="$dir/root"

# What a fresh machine of our kind has: a compiler, CMake, Ninja, git and the
# test and benchmark libraries, but none of the player's or tools' extras.
fresh_packages=build-essential,cmake,g++,clang-14,ninja-build,pkg-config,git,xz-utils,googletest,libgtest-dev,libgmock-dev,libbenchmark-dev,libssl-dev,ca-certificates

if [ ! -x "$root/usr/bin/cmake" ]; then
  command -v debootstrap >/dev/null ||
    { echo "fresh_machine_check.sh needs debootstrap: apt-get install -y debootstrap" >&2; exit 1; }
  mkdir -p "$dir"
  echo "debootstrap into $root"
  debootstrap --variant=minbase --include="$fresh_packages" bookworm "$root" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
    { echo "debootstrap failed: see $dir/debootstrap.log" >&2; exit 1; }
fi
# The same package mirror as here, so apt inside finds the same packages.
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"

rm -rf "$root/src"
git clone -q "$project" "$root/src"

mounts=(proc sys dev dev/pts dev/shm)
cleanup() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "$root/${mounts[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
# A /dev of its own (not a bind of this machine's), with a private
# pseudo-terminal instance, so nothing mounted inside reaches this machine.
mount -t tmpfs -o mode=755 tmpfs "$root/dev"
for node in "null c 1 3" "zero c 1 5" "full c 1 7" "random c 1 8" "urandom c 1 9" "tty c 5 0"; do
  set -- $node
  mknod -m 666 "$root/dev/$1" "$2" "$3" "$4"
done
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs tmpfs "$root/dev/shm"

run() {
  local started=$SECONDS status=0
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 bash -c "cd /src && $1" </dev/null >"$dir/$2.log" 2>&1 || status=$?
  printf '%-28s exit %d in %4d s   (%s)\n' "$1" "$status" $((SECONDS - started)) "$dir/$2.log"
  grep '^setup:' "$dir/$2.log" || echo "    installed nothing"
}
run "./build.sh render" render-1
run "./build.sh render" render-2
ls -l "$root/src/tovrik__orvanta.wav"
run "./build.sh test" test-1
run "./build.sh test" test-2
tail -n 3 "$dir/test-2.log"
