#!/usr/bin/env bash
# Loads a bash completion file for ostrevankalis in an interactive bash, as a user's shell loads
# it, and checks what it completes: options, -P with the CUPS queues that lpstat lists (a
# stand-in lpstat here), and files.
#
#   tests/completion_check.bash COMPLETION_FILE
set -euo pipefail
file=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '#!/bin/sh\nprintf "office\\nlabels\\n"\n' >"$scratch/lpstat"
chmod +x "$scratch/lpstat"
touch "$scratch/rack.txt"

# Each line is completed as bash would at its end; the function reads COMP_LINE and COMP_POINT.
script='
source "$1" || exit 1
complete -p ostrevankalis >/dev/null || exit 1
complete_line() {
    COMP_LINE=$1 COMP_POINT=${#1}
    local IFS=$'"'"' \t\n'"'"'
    read -ra COMP_WORDS <<<"$1"
    COMP_CWORD=${#COMP_WORDS[@]}
    _ostrevankalis 2>/dev/null
    local IFS=" "
    echo "$1 => ${COMPREPLY[*]}"
}
complete_line "ostrevankalis --pr"
complete_line "ostrevankalis --print -P cups:"
complete_line "ostrevankalis --print --printer=cups:l"
complete_line "ostrevankalis --print -n 2 -f $2/ra"
complete_line "ostrevankalis --print PU"
complete_line "ostrevankalis --print --c"
complete_line "ostrevankalis --print -c "
'
got=$(cd "$scratch" && PATH="$scratch:$PATH" bash --norc --noprofile -i -c "$script" bash "$file" \
  "$scratch" 2>/dev/null)
want="ostrevankalis --pr => --print --printer=
ostrevankalis --print -P cups: => office labels
ostrevankalis --print --printer=cups:l => labels
ostrevankalis --print -n 2 -f $scratch/ra => $scratch/rack.txt
ostrevankalis --print PU => 
ostrevankalis --print --c => --copies= --csv --column=
ostrevankalis --print -c  => "
if [ "$got" != "$want" ]; then
  printf 'completion: expected\n%s\ngot\n%s\n' "$want" "$got" >&2
  exit 1
fi
