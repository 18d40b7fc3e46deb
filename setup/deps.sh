#!/usr/bin/env bash
# Makes sure the Debian packages of the named groups (setup/packages.txt) are
# installed. Installs what is missing, saying in one line what and why;
# installs nothing when all are present. Where it cannot install (not root and
# no password-free sudo, no apt, or no network), prints one line naming the
# exact packages and exits 1.
#
#   setup/deps.sh GROUP...        e.g. setup/deps.sh build player test
#   setup/deps.sh --list GROUP... prints the packages of the groups
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
list="$here/packages.txt"

list_only=0
if [ "${1-}" = "--list" ]; then list_only=1; shift; fi
[ $# -gt 0 ] || { echo "usage: setup/deps.sh [--list] GROUP..." >&2; exit 2; }

packages=()
for group in "$@"; do
  line="$(sed -n "s/^$group:\([^#]*\).*/\1/p" "$list")"
  [ -n "$line" ] || { echo "setup: unknown package group '$group' (see setup/packages.txt)" >&2; exit 2; }
  # shellcheck disable=SC2206
  packages+=($line)
done

if [ "$list_only" = 1 ]; then echo "${packages[*]}"; exit 0; fi

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cannot() {
  echo "setup: cannot install packages ($1); install them with: apt-get install ${missing[*]}" >&2
  exit 1
}
# apt's own output goes to a log that the failure line names.
log="${TMPDIR:-/tmp}/kzt-setup-apt.log"

if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  cannot "not root and no password-free sudo"
fi
command -v apt-get >/dev/null 2>&1 || cannot "no apt-get"

echo "setup: installing ${missing[*]} (for: $*)"
export DEBIAN_FRONTEND=noninteractive
# The package lists of a fresh machine may be empty or stale: refresh them
# before installing anything.
if ! "${as_root[@]}" apt-get update -q >"$log" 2>&1; then
  cannot "apt-get update failed, no network or no package mirror? see $log"
fi
if ! "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null >"$log" 2>&1; then
  cannot "apt-get install failed, see $log"
fi
