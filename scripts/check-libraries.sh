#!/usr/bin/env bash
# The libraries' own graph, as the build configured it: dependencies run one
# way (no library reaches itself through the libraries it links) and each
# header of the program's folders is exposed by one library only (the test
# doubles of tests/ may share theirs).
#
# usage: check-libraries.sh LIST
#   LIST  the build's nodvane-libraries.txt (cmake/NodvaneLibrary.cmake):
#         "link A B" (library A links B) and "header <folder>/Header.h A"
#         lines
#
# Exit status 0 when both hold, 1 (naming the libraries of a loop, or the
# header and its two libraries) when not. Run by the test command (CTest
# test layers.libraries).
set -euo pipefail
list=$1
if [ ! -r "$list" ]; then
  echo "check-libraries: cannot read $list; configure the build first (cmake -S . -B build/...)" >&2
  exit 2
fi
status=0
loops=$(awk '$1 == "link" { print $2, $3 } $1 == "header" { print $3, $3 }' "$list" | LC_ALL=C tsort 2>&1 >/dev/null |
  sed -n 's/^tsort: \(nodvane_[^ ]*\)$/\1/p' | tr '\n' ' ') || true
if [ -n "$loops" ]; then
  echo "check-libraries: these libraries link each other in a loop: ${loops% }; dependencies run one way" >&2
  status=1
fi
if ! LC_ALL=C awk '
  $1 == "header" && $2 !~ /^(tests|bench)\// {
    if ($2 in owner) { print "check-libraries: " $2 " is exposed by " owner[$2] " and " $3 \
                       "; a header belongs to one library (nodvane_library ... HEADERS)" > "/dev/stderr"; bad = 1 }
    else owner[$2] = $3
  }
  END { exit bad }' "$list"; then
  status=1
fi
if [ $status -eq 0 ]; then
  echo "check-libraries: $(grep -c '^link ' "$list") links between $(awk '$1 == "header" { l[$3] = 1 } END { n = 0; for (k in l) n++; print n }' "$list") libraries run one way; each header has one library"
fi
exit $status
