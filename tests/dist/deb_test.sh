# cpack -G DEB into a temporary folder: the package's control fields (name,
# the project's version, maintainer, section, a description, dependencies
# on the libraries the programs really link) and its exact contents.
. "$(dirname "$0")/dist_lib.sh"

build_deb
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "nodvane_${VERSION}_${arch}.deb" ] || fail "package file is $(basename "$deb")"

dpkg-deb --info "$deb" >"$tmp/info"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = nodvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version), not the project's $VERSION"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
grep -qE '^ Maintainer: .+ <[^ ]+@[^ ]+>$' "$tmp/info" || fail "no Maintainer with an address"
grep -qE '^ Description: .+' "$tmp/info" || fail "no Description"
[ "$(dpkg-deb --field "$deb" Description | wc -l)" -gt 2 ] || fail "the Description has no long text"
depends=$(field Depends)
# The package names in Depends, one a line (versions and alternatives dropped).
tr ',|' '\n\n' <<<"$depends" | awk 'NF {print $1}' | LC_ALL=C sort -u >"$tmp/depends"
for lib in libfltk1.3 libcwiid1 libc6 libstdc++6 libx11-6; do
  grep -qxF "$lib" "$tmp/depends" || fail "Depends does not name $lib: $depends"
done
# Every library the installed programs link directly (their NEEDED entries)
# comes from a package that Depends names.
dpkg-deb -x "$deb" "$tmp/root"
for p in nodvane nodvane-print; do
  bin="$tmp/root/usr/bin/$p"
  ldd "$bin" >"$tmp/ldd"
  if grep 'not found' "$tmp/ldd" >&2; then fail "$p links a library that is not found"; fi
  for soname in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v so="$soname" '$1 == so && $2 == "=>" {print $3}' "$tmp/ldd")
    [ -n "$path" ] || { fail "$p: ldd does not resolve $soname"; continue; }
    pkg=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true)
    pkg=${pkg%%:*}
    [ -n "$pkg" ] || { fail "$p links $path, which no package owns"; continue; }
    grep -qxF "$pkg" "$tmp/depends" || fail "$p links $soname of $pkg, which Depends does not name: $depends"
  done
done

# Contents: exactly the installed files under /usr, owned by root.
dpkg-deb --contents "$deb" >"$tmp/contents"
if ! diff <(expected_files | sed 's|^|usr/|') \
  <(awk '$1 !~ /^d/ {print $6}' "$tmp/contents" | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/diff"; then
  fail "package contents differ from the expected list (< expected, > packaged):"
  cat "$tmp/diff" >&2
fi
awk '$2 != "root/root" {print}' "$tmp/contents" | grep . >&2 && fail "files not owned by root/root"
# The copyright file in Debian's machine-readable form, all files under the
# GPL version 3 or later, pointing at the full text Debian ships.
doc="$tmp/root/usr/share/doc/nodvane"
copyright="$doc/copyright"
if [ -f "$copyright" ]; then
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright does not start with the Format line of the machine-readable form"
  grep -qx 'Files: \*' "$copyright" || fail "copyright has no 'Files: *' paragraph"
  [ "$(grep -cx 'License: GPL-3+' "$copyright")" -eq 2 ] || fail "copyright does not name and state License: GPL-3+"
  grep -qF '/usr/share/common-licenses/GPL-3' "$copyright" || fail "copyright does not point at /usr/share/common-licenses/GPL-3"
else
  fail "no usr/share/doc/nodvane/copyright"
fi
# The changelog: its newest entry is this version, gzipped without a name or
# time stamp.
if [ -f "$doc/changelog.gz" ]; then
  first=$(gzip -dc "$doc/changelog.gz" | head -n 1)
  [ "$first" = "nodvane ($VERSION) unstable; urgency=medium" ] || fail "the changelog's newest entry is '$first'"
  gzip -lv "$doc/changelog.gz" >/dev/null || fail "changelog.gz is no gzip file"
  [ "$(od -An -tu4 -j4 -N4 "$doc/changelog.gz" | tr -d ' ')" = 0 ] || fail "changelog.gz holds a time stamp"
else
  fail "no usr/share/doc/nodvane/changelog.gz"
fi

exec=$(grep '^ExecStart=' "$tmp/root/usr/share/systemd/user/nodvane.service")
[ "$exec" = "ExecStart=/usr/bin/nodvane --headless" ] || fail "packaged unit has $exec"

finish
