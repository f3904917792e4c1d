# The bash completion of a program (dist/completions/): the script loads in
# bash without a word on standard error, and completing "PROGRAM --" offers
# exactly the long options that PROGRAM --help lists; after "--" it offers
# no option; a value that is a fixed set completes to that set.
#   bash completion_test.sh PROGRAM SCRIPT [OPTION VALUE...]
# where each OPTION VALUE pair names an option and the space-separated
# values completing "PROGRAM OPTION " must offer.
set -u
program=$1 script=$2
shift 2
name=$(basename "$script")
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The long options of --help: the option column of its lines
# ("  -h, --help", "      --headless").
expected=$("$program" --help | grep -oE '^  (-[[:alnum:]], |    )--[[:alnum:]-]+' | grep -oE -- '--[[:alnum:]-]+' | sort -u)
[ -n "$expected" ] || fail "$program --help lists no long option"

# WORDS...: what the completion offers for the command line WORDS, the last
# being the word completed, one per line, sorted.
complete_words() {
  bash --norc --noprofile -c '
    . "$1" || exit 1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    function=$(complete -p "$1" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    [ -n "$function" ] || { echo "no completion function for $1" >&2; exit 1; }
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' completion "$script" "$@" | sed '/^$/d' | sort
}

errors=$(bash --norc --noprofile -c '. "$1"' load "$script" 2>&1) || fail "$script does not load: $errors"
[ -z "$errors" ] || fail "loading $script says: $errors"

offered=$(complete_words "$name" --)
[ "$offered" = "$expected" ] ||
  fail "\"$name --\" offers (<) not the long options of --help (>):"$'\n'"$(diff <(echo "$offered") <(echo "$expected"))"
offered=$(complete_words "$name" -- --)
[ -z "$offered" ] || fail "after \"--\", \"$name -- --\" still offers options: $offered"

while [ $# -ge 2 ]; do
  want=$(tr ' ' '\n' <<<"$2" | sort)
  offered=$(complete_words "$name" "$1" "")
  [ "$offered" = "$want" ] || fail "\"$name $1 \" offers [$offered], not [$want]"
  offered=$(complete_words "$name" "$1" = "")
  [ "$offered" = "$want" ] || fail "\"$name $1=\" offers [$offered], not [$want]"
  shift 2
done
exit $status
