# The installed manual pages render with no warning (groff -man -ww, and
# man -l with its warnings on), and document what they must: nodvane(1)
# every option of its command line, every variable the README names, the
# exit statuses and files, and every option its --help lists; nodvane-print(1)
# every option its --help lists.
. "$(dirname "$0")/dist_lib.sh"

install_to "$tmp/prefix"
man1="$tmp/prefix/share/man/man1"

render() {  # PAGE: the page as man shows it, in $tmp/PAGE.txt
  local page=$1 gz="$man1/$1.1.gz"
  if ! zcat "$gz" | groff -man -ww -z 2>"$tmp/groff.err" || [ -s "$tmp/groff.err" ]; then
    fail "groff -man -ww on $page.1: $(cat "$tmp/groff.err")"
  fi
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 MAN_DISABLE_SECCOMP=1 man --warnings -l "$gz" >"$tmp/$page.txt" 2>"$tmp/man.err" ||
    [ -s "$tmp/man.err" ]; then
    fail "man -l $page.1: $(cat "$tmp/man.err")"
  fi
  # An option, a program name or a value must be written with \- (a minus):
  # a plain '-' may render as a hyphen that a shell does not take.
  if zcat "$gz" | grep -v '^\.\\"' | grep -nE '(^|[[:space:]("[])-|nodvane-print|figure-eight' >"$tmp/hyphens"; then
    head -3 "$tmp/hyphens" >&2
    fail "$page.1 writes an option or a name with '-' instead of '\\-'"
  fi
  # One line, single blanks: a phrase is found wherever man wrapped it.
  tr -s ' \n' '  ' <"$tmp/$page.txt" >"$tmp/$page.flat"
}

has() {  # PAGE TEXT...
  local page=$1
  shift
  for word in "$@"; do
    grep -qF -- "$word" "$tmp/$page.flat" || fail "$page(1) does not mention $word"
  done
}

render nodvane
has nodvane NAME SYNOPSIS OPTIONS ENVIRONMENT "EXIT STATUS" FILES "nodvane $VERSION" \
  --headless "--wiimote BACKEND" "--port N" "--config FILE" "--retry SECONDS" "--opentrack [HOST:]PORT" \
  "--smooth [MIN_CUTOFF,BETA]" --help --version \
  cwiid sim replay:FILE default.nodvaneconfig vrpn_Tracker.cfg "see nodvane --help" DISPLAY \
  "share/systemd/user/nodvane.service"
# The program's variables the README names (not those of the tests).
vars=$(grep -oE '\b(NODVANE_(SIM|REPLAY)_[A-Z0-9_]*[A-Z0-9]|NODVANE_WIIMOTE|NODVANE_HEADLESS|WIIMOTE_BDADDR)\b' \
  "$NODVANE_SOURCE/README.md" | LC_ALL=C sort -u)
[ -n "$vars" ] || fail "found no variable in the README"
for v in $vars; do has nodvane "$v"; done
# Every option the program's --help lists.
options=$("$NODVANE_BUILD/gui/nodvane" --help | grep -oE '(^| )--?[a-z]+' | tr -d ' ' | LC_ALL=C sort -u)
[ -n "$options" ] || fail "nodvane --help lists no option"
for o in $options; do has nodvane "$o"; done
for status in 0 1 2; do
  sed -n '/^EXIT STATUS/,/^FILES/p' "$tmp/nodvane.txt" | grep -qE "^ +$status( |$)" ||
    fail "nodvane(1) documents no exit status $status"
done

render nodvane-print
has nodvane-print NAME SYNOPSIS OPTIONS "EXIT STATUS" "nodvane $VERSION" "see nodvane-print --help" \
  "10 seconds"
options=$("$NODVANE_BUILD/tools/nodvane-print" --help | grep -oE '(^| )--?[a-z]+' | tr -d ' ' | LC_ALL=C sort -u)
[ -n "$options" ] || fail "nodvane-print --help lists no option"
for o in $options; do has nodvane-print "$o"; done

finish
