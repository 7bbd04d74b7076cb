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
#
#   scripts/lint.sh                 all three
#   scripts/lint.sh shell tidy      only those named
#
# Prints every finding and exits non-zero when there was any.
set -eu
cd "$(dirname "$0")/.."
checks=${*:-format tidy shell}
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
    *)
        echo "lint.sh: unknown check \"$check\" (format, tidy, shell)" >&2
        exit 2
        ;;
    esac
done
exit $status
