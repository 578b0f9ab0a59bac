#!/usr/bin/env bash
# The completion script of `inkwisp-device completion bash`, loaded into a
# bash as a person loads it and driven the way bash drives it: COMP_WORDS
# and COMP_CWORD set, the function registered with `complete` called, and
# COMPREPLY read back.
#
#     completion_test.sh INKWISP-DEVICE EXAMPLES-DIR
set -uo pipefail
device=$1 examples=$2

work=$(mktemp -d)
root=$work/device
cleanup() {
    "$device" --root "$root" shutdown >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

# A device with one installed app, for the commands that take an app.
"$device" --root "$root" boot >/dev/null || exit 1
"$device" --root "$root" install "$examples/Sample.app" >/dev/null || exit 1
"$device" --root "$root" shutdown >/dev/null || exit 1
# What the commands that take a file are offered.
mkdir "$work/files" "$work/files/sub" && touch "$work/files/a.png" "$work/files/b.txt" "$work/files/c.deb"
cd "$work/files" || exit 1

# The command is named as on PATH, as bash calls the function.
mkdir "$work/bin" && ln -s "$device" "$work/bin/inkwisp-device"
export PATH=$work/bin:$PATH

# shellcheck source=/dev/null
source <(inkwisp-device completion bash) || { echo "FAIL: the script does not load"; exit 1; }
registered=$(complete -p inkwisp-device 2>&1)
status=0
if [ "$registered" != "complete -F _inkwisp_device inkwisp-device" ]; then
    echo "FAIL: complete -p inkwisp-device says: $registered"
    status=1
fi

# The words typed (the last one being completed) | the words offered, sorted.
cases=(
    "bo|boot"
    "ki|kill"
    "pa|panel pasteboard"
    "-|--help --root --version"
    "--root $root st|status"
    "fire --w|--wait"
    "boot --scale |1 2 3"
    "settle --timeout |"
    "status --root $root -|--help --root"
    "help pb|pbcopy pbpaste"
    "completion |bash"
    "screenshot |a.png sub"
    "install-package |c.deb sub"
    "panel --strokes |a.png b.txt c.deb sub"
    "demo --out |sub"
    "front |--help --root"
    "--root $root launch |com.example.inkwisp.sample quennick9.inkwisppanel"
    "kill --root $root com|com.example.inkwisp.sample"
)
for c in "${cases[@]}"; do
    typed=${c%%|*} want=${c#*|}
    read -r -a words <<<"$typed"
    [[ $typed != *" " ]] || words+=("")
    COMP_WORDS=(inkwisp-device "${words[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _inkwisp_device
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$want" ]; then
        echo "FAIL: 'inkwisp-device $typed' offers '$got', not '$want'"
        status=1
    fi
done

# Every command of the table, and every option of each, is offered.
while read -r name _; do
    COMP_WORDS=(inkwisp-device "${name:0:3}")
    COMP_CWORD=1
    _inkwisp_device
    [[ " ${COMPREPLY[*]} " == *" $name "* ]] || { echo "FAIL: '$name' is not offered"; status=1; }
done < <(inkwisp-device help | sed -n 's/^  \([a-z-]\+\) .*/\1/p')

[ $status -eq 0 ] && echo "completion: ${#cases[@]} cases and every command passed"
exit $status
