# The installed desktop entry is valid (desktop-file-validate, no hint or
# warning at all) and names the installed program and icon, and the window
# class the program's windows carry (gui/ProgramIcon.h), so that the desktop
# ties the running windows to the entry.
. "$(dirname "$0")/dist_lib.sh"

install_to "$tmp/prefix"
entry="$tmp/prefix/share/applications/nodvane.desktop"
if ! out=$(desktop-file-validate "$entry" 2>&1) || [ -n "$out" ]; then
  fail "desktop-file-validate $entry: $out"
fi
exec=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$tmp/prefix/bin/${exec%% *}" ] || fail "Exec=$exec is not an installed program"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$tmp/prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon is not the installed icon"
wmclass=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ "$wmclass" = nodvane ] || fail "StartupWMClass=$wmclass is not the windows' class name nodvane"

finish
