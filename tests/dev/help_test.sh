#!/usr/bin/env bash
# `./dev CMD --help` says what CMD takes and builds nothing, wherever the
# word stands among CMD's words. The build tools are stand-ins that leave a
# mark, so a command that would build or install is caught without running.
#
#     help_test.sh DEV
set -uo pipefail
dev=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in cmake ctest apt-get dpkg-query npm node make; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\nexit 1\n' "$tool" "$work" >"$work/$tool"
    chmod +x "$work/$tool"
done
export PATH=$work:$PATH

status=0
commands=$("$dev" help | sed -n 's|^  ./dev \([a-z]*\).*|\1|p')
[ -n "$commands" ] || { echo "FAIL: ./dev help lists no commands"; exit 1; }
# Each command alone, after one of its own words, and with -h.
for c in $commands; do
    for words in "--help" "-h" "--out x --help" "release --help"; do
        # shellcheck disable=SC2086 # the words are split on purpose
        out=$("$dev" "$c" $words 2>&1)
        code=$?
        if [ $code -ne 0 ] || [[ $out != "./dev $c"* ]]; then
            echo "FAIL: ./dev $c $words exits $code and says: $out"
            status=1
        fi
    done
done
# A command that is not one is still refused.
"$dev" nosuch --help >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: ./dev nosuch --help does not exit 2"; status=1; }
if [ -s "$work/ran" ]; then
    echo "FAIL: a --help ran the build tools:"
    cat "$work/ran"
    status=1
fi
[ $status -eq 0 ] && echo "dev: --help of $(wc -w <<<"$commands") commands builds nothing"
exit $status
