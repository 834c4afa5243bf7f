#!/usr/bin/env bash
# The install rules on the programs just built: into a temporary prefix, both programs must land
# stripped and still pass their self-check; stripped without the stamp, a program must refuse to
# run, which is why the install stamps after stripping.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for prog in tapeout tapeget; do
  installed="$tmp/prefix/bin/$prog"
  [ -x "$installed" ] || { echo "$prog was not installed"; exit 1; }
  if readelf -S "$installed" | grep -q '\.symtab'; then
    echo "$prog was installed with its symbols"
    exit 1
  fi
  out=$("$installed" --version </dev/null)
  [ "$out" = "$prog 1.0" ] || { echo "installed $prog says: $out"; exit 1; }

  cp "$build/$prog" "$tmp/$prog"
  strip "$tmp/$prog"
  status=0
  out=$("$tmp/$prog" --version </dev/null) || status=$?
  [ "$status" = 1 ] || { echo "stripped $prog without a stamp exited with $status"; exit 1; }
  case "$out" in
    *"Internal error detected !"*) ;;
    *) echo "stripped $prog without a stamp says: $out"; exit 1 ;;
  esac
done
for page in tapeout tapeget; do
  [ -f "$tmp/prefix/share/man/man1/$page.1" ] || { echo "the man page of $page was not installed"; exit 1; }
done
echo "both programs installed stripped and stamped, with their man pages"
