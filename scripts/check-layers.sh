#!/usr/bin/env bash
# The dependency rule of the sources (README.md, Layout), checked on every
# #include line.
#
# usage: check-layers.sh [ROOT [RULES_FILE]]
#   ROOT        the tree to check (default: the tree this script is in)
#   RULES_FILE  a table in the form of RULES below, used in its place (for
#               the check's own tests)
#
# Reads the `#include "..."` and `#include <...>` lines of every C and C++
# file under ROOT (leaving out what git ignores, or else build*/ and hidden
# folders), finds the folder that holds each included header, and fails,
# naming file, line and rule, when the rule of the including file's folder
# does not allow that folder or kind of system header. The table itself must
# be one way: two rows that allow each other (each names the other's folder,
# with or without @GLOB, or one of them is "*") are refused, naming both rows.
# Two "*" rows (tests, bench: the leaves, which no other row names) are not
# such a pair. Exit status 0 when the table is one way and every include keeps
# to it, 1 when not. Run by the test command (CTest test layers.rule; the
# refusals: layers.fixture_breach, layers.mutual_rule).
set -euo pipefail

# ---- The rule ------------------------------------------------------------
# folder       : what its files may include, besides the C and C++ standard
#                library and the folder's own headers
#
#   <folder>     that folder's headers; a subfolder with a line of its own is
#                a folder of its own (vrpn/wire is not vrpn)
#   posix        OS headers other than sockets: <unistd.h>, <sys/time.h>, ...
#   sockets      <sys/socket.h>, <netinet/...>, <arpa/...>, <netdb.h>,
#                <poll.h>, <sys/epoll.h>, <sys/select.h>, <sys/un.h>
#   fltk x11 eigen cwiid     <FL/...>, <X11/...>, <Eigen/...>, <cwiid.h>
#   ENTRY@GLOB   ENTRY only in the files whose name matches GLOB
#   *            anything
#
# A file's folder is the longest folder of this table its path starts with;
# a source file in no folder of the table fails the check.
RULES='
base         : posix sockets@Diagnostics.cpp
config       : base
vrpn/wire    :
vrpn/common  : vrpn/wire posix
vrpn/net     : vrpn/common vrpn/wire base posix sockets
vrpn         : vrpn/common vrpn/wire base posix sockets vrpn/net@*.cpp
vrpn/devices : vrpn vrpn/wire base
wiimote      : vrpn vrpn/devices base posix cwiid@CwiidBackend.cpp
tracking     : vrpn vrpn/devices base posix eigen
opentrack    : tracking base posix sockets eigen
poselog      : tracking base posix eigen
app          : base config vrpn vrpn/devices wiimote tracking opentrack poselog posix sockets@LoopWaiter.cpp
gui          : base config app vrpn posix fltk x11
tools        : base vrpn vrpn/devices wiimote posix sockets@HostLookup.cpp
tests        : *
bench        : *
'

# Breaches that are known and on their way out, one "file header" pair a
# line. An entry that no include line needs any more fails the check, so the
# list only ever shrinks.
ALLOWED_FOR_NOW='
'

# Headers are found as the compiler finds them: a quoted name next to the
# including file first (or its .in template, for generated headers); then a
# path whose first part is a folder of the table ("base/Diagnostics.h");
# then the VRPN layer's bare names ("vrpn_Connection.h"), looked up anywhere
# under vrpn/; anything else in <...> is a system header.
# ---------------------------------------------------------------------------

if [ $# -ge 2 ]; then
  RULES=$(cat -- "$2")
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

all_files=$(mktemp)
includes=$(mktemp)
trap 'rm -f "$all_files" "$includes"' EXIT
# In a git checkout: the files git tracks or would track (build folders are
# ignored there, wherever they are); elsewhere every file but build*/ and
# hidden folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files --cached --others --exclude-standard | while IFS= read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done
else
  find . -mindepth 1 \( -name '.*' -o -path './build*' \) -prune -o -type f -print | sed 's|^\./||'
fi | LC_ALL=C sort >"$all_files"
grep -E '\.(c|cc|cpp|cxx|h|hh|hpp|hxx|H)$' "$all_files" | tr '\n' '\0' |
  xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' -- >"$includes" || true

RULES=$RULES ALLOWED_FOR_NOW=$ALLOWED_FOR_NOW LC_ALL=C awk '
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
function dirOf(p) { return p ~ /\// ? substr(p, 1, match(p, /\/[^\/]*$/) - 1) : "" }
function baseOf(p) { sub(/.*\//, "", p); return p }
function globRegex(g) { gsub(/\./, "\\.", g); gsub(/\?/, ".", g); gsub(/\*/, "[^/]*", g); return "^" g "$" }
# "a/./b/../c" -> "a/c"
function normal(p,    n, parts, out, i, k) {
  n = split(p, parts, "/"); k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == ".." && k > 0) { k--; continue }
    out[++k] = parts[i]
  }
  p = ""
  for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
  return p
}
# The longest folder of the table that path p lies in ("" when none).
function folderOf(p,    best, f) {
  best = ""
  for (f in rule) if ((p == f || index(p, f "/") == 1) && length(f) > length(best)) best = f
  return best
}
function systemKind(h) {
  if (h in stdHeader) return "std"
  if (h ~ /^FL\//) return "fltk"
  if (h ~ /^X11\//) return "x11"
  if (h ~ /^(Eigen|unsupported\/Eigen)\//) return "eigen"
  if (h == "cwiid.h") return "cwiid"
  if (h ~ /^(gtest|gmock|benchmark)\//) return "test framework"
  if (h ~ /^(sys\/socket|netdb|poll|sys\/poll|sys\/epoll|sys\/select|sys\/un|ifaddrs)\.h$/ || h ~ /^(netinet|arpa|net)\//)
    return "sockets"
  return "posix"
}
function allows(folder, what, file,    n, e, i, name, glob) {
  if (rule[folder] == "*") return 1
  n = split(rule[folder], e, " ")
  for (i = 1; i <= n; i++) {
    name = e[i]; glob = ""
    if (index(name, "@")) { glob = substr(name, index(name, "@") + 1); name = substr(name, 1, index(name, "@") - 1) }
    if (name == what && (glob == "" || baseOf(file) ~ globRegex(glob))) return 1
  }
  return 0
}
# Row f lets some of its files use folder g ("*", or g named with or
# without @GLOB).
function names(f, g,    n, e, i) {
  if (rule[f] == "*") return 1
  n = split(rule[f], e, " ")
  for (i = 1; i <= n; i++) { sub(/@.*/, "", e[i]); if (e[i] == g) return 1 }
  return 0
}
function breach(where, text) { print where ": " text > "/dev/stderr"; ++breaches }
BEGIN {
  n = split(ENVIRON["RULES"], lines, "\n")
  for (i = 1; i <= n; i++) {
    if (trim(lines[i]) == "") continue
    f = trim(substr(lines[i], 1, index(lines[i], ":") - 1))
    rule[f] = trim(substr(lines[i], index(lines[i], ":") + 1))
    gsub(/[ \t]+/, " ", rule[f])
    ruleText[f] = f " : " rule[f]
    order[++nrules] = f
  }
  # The table is one way: no two rows allow each other.
  for (i = 1; i <= nrules; i++)
    for (j = i + 1; j <= nrules; j++) {
      f = order[i]; g = order[j]
      if (rule[f] == "*" && rule[g] == "*") continue
      if (names(f, g) && names(g, f))
        breach("scripts/check-layers.sh", "the rules \"" ruleText[f] "\" and \"" ruleText[g] "\" allow each other;" \
               " dependencies run one way: remove one of the two")
    }
  n = split(ENVIRON["ALLOWED_FOR_NOW"], lines, "\n")
  for (i = 1; i <= n; i++) {
    if (trim(lines[i]) == "") continue
    split(trim(lines[i]), pair, /[ \t]+/)
    allowedForNow[pair[1] " " pair[2]] = 0
  }
  split("algorithm any array atomic bitset cassert ccomplex cctype cerrno cfenv cfloat charconv chrono cinttypes " \
        "ciso646 climits clocale cmath codecvt complex condition_variable csetjmp csignal cstdalign cstdarg " \
        "cstdbool cstddef cstdint cstdio cstdlib cstring ctgmath ctime cuchar cwchar cwctype deque exception " \
        "execution filesystem forward_list fstream functional future initializer_list iomanip ios iosfwd iostream " \
        "istream iterator limits list locale map memory memory_resource mutex new numeric optional ostream queue " \
        "random ratio regex scoped_allocator set shared_mutex sstream stack stdexcept streambuf string " \
        "string_view system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility " \
        "valarray variant vector assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h " \
        "locale.h math.h setjmp.h signal.h stdalign.h stdarg.h stdbool.h stddef.h stdint.h stdio.h stdlib.h " \
        "string.h tgmath.h time.h uchar.h wchar.h wctype.h", std, " ")
  for (i in std) stdHeader[std[i]] = 1
}
# First input: every file of the tree.
FNR == NR {
  exists[$0] = 1
  if (index($0, "vrpn/") == 1 && baseOf($0) ~ /^vrpn_.*\.h$/ && !(baseOf($0) in vrpnHeader)) vrpnHeader[baseOf($0)] = $0
  next
}
# Second input: "file:line:#include ..." lines.
{
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2)
  line = rest; sub(/:.*/, "", line)
  text = substr(rest, length(line) + 2)
  ++includeLines; files[file] = 1
  folder = folderOf(file)
  if (folder == "") {
    if (!(file in noRule)) {
      noRule[file] = 1
      breach(file, "no rule for its folder " dirOf(file) "/ (add a line to RULES in scripts/check-layers.sh)")
    }
    next
  }
  if (rule[folder] == "*") next
  if (!match(text, /[<"][^>"]+[>"]/)) next
  quoted = substr(text, RSTART, 1) == "\""
  header = substr(text, RSTART + 1, RLENGTH - 2)
  shown = quoted ? "\"" header "\"" : "<" header ">"

  target = ""; kind = ""
  beside = normal(dirOf(file) "/" header)
  if (quoted && ((beside in exists) || ((beside ".in") in exists))) target = folderOf(dirOf(beside))
  else if (header ~ /\// && folderOf(dirOf(header)) != "") target = folderOf(dirOf(header))
  else if (header in vrpnHeader) target = folderOf(dirOf(vrpnHeader[header]))
  else if (!quoted) kind = systemKind(header)

  if (target == "" && kind == "") {
    breach(file ":" line, "#include " shown " names no header of this tree (include it as \"<folder>/" baseOf(header) "\")")
    next
  }
  if (target == folder || kind == "std") next
  if (allows(folder, target != "" ? target : kind, file)) next
  if ((file " " header) in allowedForNow) { allowedForNow[file " " header]++; next }
  breach(file ":" line, "#include " shown " (" (target != "" ? target "/" : kind) "): the rule \"" ruleText[folder] \
         "\" does not allow it")
}
END {
  for (k in allowedForNow) {
    split(k, pair, " ")
    if (allowedForNow[k] == 0 && (pair[1] in exists))
      breach("scripts/check-layers.sh", "ALLOWED_FOR_NOW \"" k "\" is no longer needed; remove the line")
  }
  nfiles = 0; for (f in files) nfiles++
  if (breaches) {
    print "check-layers: " breaches (breaches == 1 ? " breach" : " breaches") " of the dependency rule" \
          " (the rule: scripts/check-layers.sh)" > "/dev/stderr"
    exit 1
  }
  print "check-layers: " includeLines " include lines in " nfiles " files keep to the dependency rule"
}
' "$all_files" "$includes"
