#!/bin/sh
# scripts/check-includes on small trees of its own: folders in order pass,
# a cycle through several folders and support/ including another folder
# fail and are named, library headers and includes beside the file are
# resolved as the compiler resolves them; and the project's own tree passes.
set -eu

script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-includes"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pellonex-check-includes.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A tree of its own: each argument is "file:included path" (an empty
# included path makes the file without includes).
tree() {
  dir="$scratch/$1"
  shift
  mkdir -p "$dir/scripts"
  cp "$script" "$dir/scripts/check-includes"
  for spec in "$@"; do
    file="$dir/src/${spec%%:*}"
    included="${spec#*:}"
    mkdir -p "$(dirname "$file")"
    touch "$file"
    if [ -n "$included" ]; then printf '#include "%s"\n' "$included" >>"$file"; fi
  done
  echo "$dir"
}

run() {
  set +e
  "$1/scripts/check-includes" >"$1/out" 2>"$1/err"
  status=$?
  set -e
  echo "$status"
}

expect_in() {
  grep -qF -- "$2" "$1" || fail "$(basename "$(dirname "$1")"): '$2' not in $(basename "$1"): $(cat "$1")"
}

ordered=$(tree ordered "support/a.h:" "support/a.cpp:a.h" "models/m.h:support/a.h" "models/m.cpp:fmt/format.h" \
  "main.cpp:models/m.h")
[ "$(run "$ordered")" = 0 ] || fail "ordered tree refused: $(cat "$ordered/err")"
expect_in "$ordered/out" "models -> support (1)"
expect_in "$ordered/out" "    src/models/m.h: support/a.h"
expect_in "$ordered/out" "main -> models (1)"
if grep -q "fmt" "$ordered/out"; then fail "a library header was counted"; fi

cycle=$(tree cycle "support/s.h:" "a/x.h:b/y.h" "b/y.h:c/z.h" "c/z.h:../a/x.h" "a/x.cpp:support/s.h")
[ "$(run "$cycle")" = 1 ] || fail "a cycle through three folders passed"
expect_in "$cycle/err" "folders that include each other: a -> b -> c -> a"
expect_in "$cycle/err" "c -> a: src/c/z.h: a/x.h"

ground=$(tree ground "support/s.cpp:models/m.h" "models/m.h:")
[ "$(run "$ground")" = 1 ] || fail "support/ including another folder passed"
expect_in "$ground/err" "support/ includes another folder of src/: support -> models"
expect_in "$ground/err" "    src/support/s.cpp: models/m.h"

# A header beside the file wins over one of the same name from src/.
beside=$(tree beside "tools/support/x.h:" "tools/t.cpp:support/x.h" "support/x.h:tools/t.h" "tools/t.h:")
[ "$(run "$beside")" = 1 ] || fail "support -> tools passed"
if grep -q "tools -> support" "$beside/out"; then fail "an include beside the file was read from src/"; fi

"$script" --summary >/dev/null || fail "the project's own folders are not in one direction"

[ "$failures" = 0 ]
