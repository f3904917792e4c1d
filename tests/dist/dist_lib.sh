# Shared by the tests of tests/dist: a temporary folder removed at exit, a
# failure that says what was expected, and an install into a prefix.
# The environment names the build (NODVANE_BUILD), the sources
# (NODVANE_SOURCE), cmake and cpack (CMAKE, CPACK) and the version (VERSION).
set -euo pipefail

tmp=$(mktemp -d "${TMPDIR:-/tmp}/nodvane-dist.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# cpack -G DEB into $tmp/out; sets deb to the one package made, or fails
# and finishes the test.
build_deb() {
  if ! (cd "$tmp" && "$CPACK" -G DEB -B "$tmp/out" --config "$NODVANE_BUILD/CPackConfig.cmake") >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log" >&2
    fail "cpack -G DEB failed"
    finish
  fi
  local debs=("$tmp"/out/*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made no single .deb: ${debs[*]}"; finish; }
  deb=${debs[0]}
}

# install_to PREFIX [DESTDIR]: cmake --install of the build; its log in $tmp.
install_to() {
  local log="$tmp/install.log"
  if ! DESTDIR="${2:-}" "$CMAKE" --install "$NODVANE_BUILD" --prefix "$1" >"$log" 2>&1; then
    cat "$log" >&2
    echo "FAIL: cmake --install --prefix $1 failed" >&2
    exit 1
  fi
}

# The files (and links) below a folder, relative to it, sorted.
files_below() {
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# The files a package or an install holds, relative to its prefix.
expected_files() {
  LC_ALL=C sort <<'LIST'
bin/nodvane
bin/nodvane-print
share/applications/nodvane.desktop
share/bash-completion/completions/nodvane
share/bash-completion/completions/nodvane-print
share/doc/nodvane/README.md
share/doc/nodvane/changelog.gz
share/doc/nodvane/copyright
share/icons/hicolor/scalable/apps/nodvane.svg
share/man/man1/nodvane-print.1.gz
share/man/man1/nodvane.1.gz
share/systemd/user/nodvane.service
LIST
}
