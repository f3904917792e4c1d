# cmake --install into a temporary prefix, and with DESTDIR into another:
# exactly the expected files, working programs, and a systemd unit naming the
# program where this install put it.
. "$(dirname "$0")/dist_lib.sh"

check_tree() {  # ROOT EXEC: the tree at ROOT holds an install whose unit runs EXEC
  local root=$1 program=$2
  if ! diff <(expected_files) <(files_below "$root") >"$tmp/diff"; then
    fail "installed files under $root differ from the expected list (< expected, > installed):"
    cat "$tmp/diff" >&2
  fi
  for p in nodvane nodvane-print; do
    [ -x "$root/bin/$p" ] || fail "$root/bin/$p is not an executable"
  done
  local exec
  exec=$(grep '^ExecStart=' "$root/share/systemd/user/nodvane.service" || true)
  [ "$exec" = "ExecStart=$program --headless" ] || fail "the unit under $root has '$exec', not ExecStart=$program --headless"
  grep -qx 'Restart=on-failure' "$root/share/systemd/user/nodvane.service" || fail "the unit does not restart on failure"
  # The README installed is the user guide, not the developers' README.
  cmp -s "$NODVANE_SOURCE/docs/user-guide.md" "$root/share/doc/nodvane/README.md" ||
    fail "the installed README is not docs/user-guide.md"
  head -c 200 "$root/share/icons/hicolor/scalable/apps/nodvane.svg" | grep -q '<svg' || fail "the icon is not an SVG"
  for p in nodvane nodvane-print; do
    cmp -s "$NODVANE_SOURCE/dist/completions/$p" "$root/share/bash-completion/completions/$p" ||
      fail "the installed bash completion of $p is not the source's"
    grep -q "^complete -F [_a-z]* $p\$" "$root/share/bash-completion/completions/$p" ||
      fail "the installed bash completion of $p does not complete $p"
  done
}

# A prefix with a blank and a % (both special to systemd): the unit quotes
# and escapes the program's path.
prefix="$tmp/prefix 100%"
install_to "$prefix"
check_tree "$prefix" "\"${prefix//%/%%}/bin/nodvane\""
# systemd itself reads the unit so: it finds the program and no fault.
unit="$prefix/share/systemd/user/nodvane.service"
if ! out=$(systemd-analyze verify --man=no "$unit" 2>&1) || [ -n "$out" ]; then
  fail "systemd-analyze verify $unit: $out"
fi

# The installed nodvane-print runs from its new place (its usage, no network).
out=$("$prefix/bin/nodvane-print" --help) || fail "installed nodvane-print --help exits $?"
grep -q 'DEVICE@HOST' <<<"$out" || fail "installed nodvane-print --help prints no usage"

# The installed nodvane finds its README when it runs, from where it is: the
# one of this prefix (not the source tree's, which a build-tree run opens).
out=$("$prefix/bin/nodvane" --help) || fail "installed nodvane --help exits $?"
readme=$(realpath "$prefix/share/doc/nodvane/README.md")
grep -qF "README ($readme)" <<<"$out" ||
  fail "installed nodvane --help does not name $readme: $(tail -n 1 <<<"$out")"

# DESTDIR staging, as a packager does: the unit names the final prefix.
install_to /opt/nodvane "$tmp/stage"
check_tree "$tmp/stage/opt/nodvane" /opt/nodvane/bin/nodvane
# Moved (staged) elsewhere, the program still finds the README beside it.
out=$("$tmp/stage/opt/nodvane/bin/nodvane" --help) || fail "staged nodvane --help exits $?"
readme=$(realpath "$tmp/stage/opt/nodvane/share/doc/nodvane/README.md")
grep -qF "README ($readme)" <<<"$out" ||
  fail "staged nodvane --help does not name its own README: $(tail -n 1 <<<"$out")"

finish
