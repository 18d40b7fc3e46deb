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
# What is packed is PROGRAM up to the end of its last loaded segment, with
# no section headers: the system's loader reads only the program headers,
# and the section headers, their names and the .comment note after the
# segments are for tools that inspect the file. Prints the sizes: stripped,
# xz -9e, packed.
set -eu
program=$1
packed=$2
# The encoder's settings; the decoder needs the same filters and properties.
# pb=0 suits x86 code, whose instructions start on any byte; lc stays the
# preset's 3, which packs the player 64 bytes smaller than lc=1. The
# decoder's default dictionary (8 MiB) holds the encoder's 1 MiB, so the
# stub names only pb.
decode='--x86 --lzma1=pb=0'
encode='--x86 --lzma1=preset=9e,pb=0,dict=1MiB'
stub() {
  printf '#!/bin/sh\nt=`mktemp`;tail -c+%s "$0"|xz -dcFraw %s>$t;chmod +x $t;exec 3<$t;rm $t;exec /proc/self/fd/3 "$@"\n' \
    "$1" "$decode"
}
[ "$(wc -c < "$program")" -le 1048576 ] || { echo "pack: $program is larger than the 1 MiB dictionary" >&2; exit 1; }
# The stream starts one byte past the stub, whose length depends on the
# number's digits: settle it in two rounds.
offset=$(( $(stub 1 | wc -c) + 1 ))
offset=$(( $(stub "$offset" | wc -c) + 1 ))
# An unsigned little-endian number of $2 bytes at offset $1 of the program
# (od reads in the byte order of this machine, x86-64 like the program).
number() { od -An -t u"$2" -j "$1" -N "$2" "$program" | tr -d ' '; }
[ "$(od -An -c -N 4 "$program" | tr -d ' ')" = '177ELF' ] || { echo "pack: $program is not an ELF file" >&2; exit 1; }
headers=$(number 32 8) header_size=$(number 54 2) header_count=$(number 56 2)
loaded_end=0
i=0
while [ "$i" -lt "$header_count" ]; do
  at=$((headers + i * header_size))
  if [ "$(number "$at" 4)" -eq 1 ]; then  # PT_LOAD
    end=$(( $(number $((at + 8)) 8) + $(number $((at + 32)) 8) ))
    [ "$end" -le "$loaded_end" ] || loaded_end=$end
  fi
  i=$((i + 1))
done
tmp="$packed.tmp"
loaded="$packed.elf"
head -c "$loaded_end" "$program" > "$loaded"
# No section headers: e_shoff (8 bytes at 40), e_shentsize, e_shnum and
# e_shstrndx (6 bytes at 58) to 0.
head -c 8 /dev/zero | dd of="$loaded" bs=1 seek=40 conv=notrunc 2>/dev/null
head -c 6 /dev/zero | dd of="$loaded" bs=1 seek=58 conv=notrunc 2>/dev/null
{ stub "$offset"; xz -cFraw $encode "$loaded"; } > "$tmp"
rm "$loaded"
chmod 755 "$tmp"
mv "$tmp" "$packed"
printf '%s: %d bytes stripped, %d with xz -9e, %d packed (%s)\n' "$(basename "$program")" \
  "$(wc -c < "$program")" "$(xz -9e -c "$program" | wc -c)" "$(wc -c < "$packed")" "$packed"
