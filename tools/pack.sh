#!/bin/sh
# Packs a program into one self-extracting executable file:
#
#   tools/pack.sh PROGRAM PACKED
#
# PACKED is a one-line shell script followed by PROGRAM compressed with xz
# (a raw LZMA stream behind the x86 branch filter: no container, no check).
# Run, the script unpacks the stream into a temporary file, opens it, removes
# it and replaces itself with the program by its open descriptor
# (/proc/self/fd/3): the program is the process from then on (its output,
# keys, signals and exit status are its own, in the caller's working
# directory), and no file is left behind however it ends, as the name is
# gone before it starts. It needs sh, mktemp, tail and xz (xz-utils) where
# it runs, and a temporary folder ($TMPDIR or /tmp) that allows execution.
# Prints the sizes: stripped, xz -9e, packed.
set -eu
program=$1
packed=$2
# The encoder's settings; the decoder needs the same filters and properties.
# lc=1 and pb=0 suit x86 code, whose instructions start on any byte.
decode='--x86 --lzma1=lc=1,pb=0,dict=1MiB'
encode='--x86 --lzma1=preset=9e,lc=1,pb=0,dict=1MiB'
stub() {
  printf '#!/bin/sh\nt=`mktemp`;tail -c+%s "$0"|xz -dcFraw %s>$t;chmod +x $t;exec 3<$t;rm $t;exec /proc/self/fd/3 "$@"\n' \
    "$1" "$decode"
}
[ "$(wc -c < "$program")" -le 1048576 ] || { echo "pack: $program is larger than the 1 MiB dictionary" >&2; exit 1; }
# The stream starts one byte past the stub, whose length depends on the
# number's digits: settle it in two rounds.
offset=$(( $(stub 1 | wc -c) + 1 ))
offset=$(( $(stub "$offset" | wc -c) + 1 ))
tmp="$packed.tmp"
{ stub "$offset"; xz -cFraw $encode "$program"; } > "$tmp"
chmod 755 "$tmp"
mv "$tmp" "$packed"
printf '%s: %d bytes stripped, %d with xz -9e, %d packed (%s)\n' "$(basename "$program")" \
  "$(wc -c < "$program")" "$(xz -9e -c "$program" | wc -c)" "$(wc -c < "$packed")" "$packed"
