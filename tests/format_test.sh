#!/bin/sh
# Every C++ file of the tree is laid out as .clang-format says; a file that is not is
# named with the lines that differ. clang-format -i puts it right.
set -u
cd "$1" || exit 1
find src tests tools bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror
