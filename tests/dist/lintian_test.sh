# lintian on the package cpack -G DEB makes: no error and no warning, and
# none of the tags of an unhardened or unstripped build (shown as
# information only; the hardening ones only for a build with Debian's flags,
# HARDENED=1, as the Release build is). Skipped, saying so, when lintian is not installed
# (scripts/install-deps.sh installs it).
. "$(dirname "$0")/dist_lib.sh"

if ! command -v lintian >/dev/null; then
  echo "SKIPPED: lintian is not installed (Debian package lintian; scripts/install-deps.sh)"
  exit 77
fi
build_deb

# Its own complaint about running as root goes to standard error; the tags
# to standard output. Status 0 or 2 (tags found), else lintian itself failed.
status=0
lintian --display-info --no-tag-display-limit "$deb" >"$tmp/tags" 2>"$tmp/lintian.err" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
  cat "$tmp/lintian.err" >&2
  fail "lintian failed with status $status"
fi
cat "$tmp/tags"
if grep -E '^[EW]: ' "$tmp/tags" >"$tmp/bad"; then
  fail "lintian reports errors or warnings:"
  cat "$tmp/bad" >&2
fi
# A build configured without Debian's flags (the sanitizer build) is not the
# one packaged: only what stripping does is checked there.
unhardened='hardening-[a-z-]+|'
if [ "${HARDENED:-1}" != 1 ]; then
  echo "this build has no Debian hardening flags (NODVANE_DEBIAN_BUILDFLAGS=OFF): the hardening tags are not checked"
  unhardened=''
fi
if grep -E "^I: [^ ]+ (${unhardened}binary-has-unneeded-section) " "$tmp/tags" >"$tmp/bad"; then
  fail "the packaged programs are not hardened or not stripped as Debian's are:"
  cat "$tmp/bad" >&2
fi

finish
