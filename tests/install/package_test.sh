#!/usr/bin/env bash
# The Debian package as a user installs it (as root, with dpkg): both programs run and pass their
# self-check, load the sample program through a TAP file and back, the man pages render, and the
# package removes cleanly. For CI on its own machine: it installs into /usr.
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(bash scripts/package | tail -n 1)
name=$(dpkg-deb -f "$deb" Package)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; dpkg -r "$name" >/dev/null 2>&1 || true' EXIT

dpkg -i "$deb" >/dev/null
for prog in tapeout tapeget; do
  out=$("/usr/bin/$prog" --version </dev/null)
  [ "$out" = "$prog 1.0" ] || { echo "installed $prog says: $out"; exit 1; }
  man -l "/usr/share/man/man1/$prog.1" >"$tmp/$prog.txt" 2>"$tmp/$prog.warnings"
  grep -q "^NAME" "$tmp/$prog.txt" || { echo "the man page of $prog did not render"; exit 1; }
  if [ -s "$tmp/$prog.warnings" ]; then cat "$tmp/$prog.warnings"; exit 1; fi
done
sample=/usr/share/doc/$name/examples/hello.prg
(cd "$tmp" && tapeout "$sample" -ot hello.tap --name HELLO --type basic --yes </dev/null >/dev/null)
(cd "$tmp" && tapeget hello.prg -a -it hello.tap </dev/null >/dev/null)
cmp "$sample" "$tmp/hello.prg"
[ -f /usr/share/doc/"$name"/README.md ] || { echo "the README is not in the package"; exit 1; }

dpkg -r "$name" >/dev/null
for prog in tapeout tapeget; do
  [ ! -e "/usr/bin/$prog" ] || { echo "$prog is still there after dpkg -r"; exit 1; }
done
echo "package $(basename "$deb"): installed, ran, loaded the sample, man pages, removed"
