#!/bin/sh
# lint.sh -- the style and fault checks that keep the code as it is meant
# to be, each run over the whole tree:
#
#   format   clang-format --dry-run -Werror (.clang-format) on every C and
#            C++ file in git
#   tidy     clang-tidy (.clang-tidy) on every project source of the
#            default build, with its compile_commands.json (configured
#            here when missing)
#   shell    shellcheck on scripts/*.sh, bench/*.sh, tests/**/*.sh and
#            .ci/run
#   layers   the include direction of the source folders: a file
#            includes headers of its own layer and of lower ones only
#
#   scripts/lint.sh                 all four
#   scripts/lint.sh shell tidy      only those named
#
# Prints every finding and exits non-zero when there was any.
set -eu
cd "$(dirname "$0")/.."
checks=${*:-layers format tidy shell}
sh scripts/deps.sh lint

status=0
for check in $checks; do
    case $check in
    format)
        echo "lint.sh: clang-format"
        if ! git ls-files -z '*.c' '*.cpp' '*.h' \
                | xargs -0 clang-format-14 --dry-run -Werror; then
            status=1
        fi
        ;;
    tidy)
        echo "lint.sh: clang-tidy"
        if [ ! -f build/compile_commands.json ]; then
            cmake --preset default >/dev/null
        fi
        # The generated table of compiled-in files is left out: it is
        # data, and generated.
        sources=$(git ls-files '*.c' '*.cpp' | while read -r f; do
            if grep -q "\"file\": \"$PWD/$f\"" build/compile_commands.json; then
                echo "$f"
            fi
        done)
        # The build's flags are GCC's; clang is told to pass over the
        # warning options it does not know (-Wno-error=restrict).
        # shellcheck disable=SC2086 # one word per file name, none has blanks
        if ! printf '%s\n' $sources | xargs -P 2 -n 4 clang-tidy-14 -p build \
                --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null; then
            status=1
        fi
        ;;
    shell)
        echo "lint.sh: shellcheck"
        if ! git ls-files -z 'scripts/*.sh' 'bench/*.sh' 'tests/*.sh' .ci/run \
                | xargs -0 shellcheck; then
            status=1
        fi
        ;;
    layers)
        echo "lint.sh: include direction"
        # The layers, lowest first; a folder of a layer may include its
        # own layer's headers and those of the layers below it.
        layers="common
archive winres format
store process
commands launcher tool
runtime"
        if ! git ls-files '*.c' '*.cpp' '*.h' | xargs grep -Hn '^#include "[a-z]*/' \
                | awk -v layers="$layers" '
            BEGIN {
                n = split(layers, rows, "\n")
                for (i = 1; i <= n; i++) {
                    m = split(rows[i], dirs, " ")
                    for (k = 1; k <= m; k++) rank[dirs[k]] = i
                }
            }
            {
                split($0, at, ":")
                from = at[1]; sub(/\/.*/, "", from)
                to = $0; sub(/^[^"]*"/, "", to); sub(/\/.*/, "", to)
                if (!(from in rank)) next
                if (!(to in rank)) {
                    print at[1] ":" at[2] ": includes a header of \"" to "/\", which is no layer"
                    bad = 1
                } else if (rank[to] > rank[from]) {
                    print at[1] ":" at[2] ": " from "/ includes the higher layer " to "/"
                    bad = 1
                }
            }
            END { exit bad }'; then
            status=1
        fi
        ;;
    *)
        echo "lint.sh: unknown check \"$check\" (layers, format, tidy, shell)" >&2
        exit 2
        ;;
    esac
done
exit $status
