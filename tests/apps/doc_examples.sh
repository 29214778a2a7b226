#!/usr/bin/env bash
# Runs the examples of README.md and docs/*.md, so that what they show stays what qvhost does.
#
# An example is a ```sh block right after a line `<!-- example -->`, or `<!-- example expects "WORD" ... -->` when
# its output (stdout and stderr) must hold each WORD. The blocks of one page run in order, as a reader would type
# them, from the root of a temporary folder that holds a copy of examples/ and, in build/, links to the qvhost and
# the test engine plug-in under test. Every page shows at least one example; a page whose example cannot run here
# says so with `<!-- example not run: WHY -->`. Each page runs in a folder of its own, and then every page one after
# the other in one folder, the README first, as a reader who follows them all would: no page may need or trip over
# what another wrote.
#
# usage: doc_examples.sh SOURCE_DIR QVHOST TEST_ENGINE_PLUGIN
set -uo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE_DIR QVHOST TEST_ENGINE_PLUGIN" >&2
  exit 2
fi
source_dir=$1
qvhost=$2
engine=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
pages=("$source_dir/README.md" "$source_dir"/docs/*.md)

# Splits a page into block files "<n>.sh", each with "<n>.line" (where it starts) and "<n>.expects" (one word a line).
# Prints "none" when the page marks no example, "skipped" when it says why its example is not run.
extract() {
  awk -v out="$2" '
    function flush_expects(line,   rest, word) {
      rest = line
      printf "" > (out "/" n ".expects")
      while (match(rest, /"[^"]*"/)) {
        word = substr(rest, RSTART + 1, RLENGTH - 2)
        print word > (out "/" n ".expects")
        rest = substr(rest, RSTART + RLENGTH)
      }
      close(out "/" n ".expects")
    }
    /^<!-- example not run: .* -->$/ { skipped = 1; next }
    /^<!-- example( expects( "[^"]*")+)? -->$/ { n++; pending = 1; flush_expects($0); next }
    pending && /^```sh$/ { pending = 0; inside = 1; print NR + 1 > (out "/" n ".line"); close(out "/" n ".line"); next }
    pending { printf "line %d: the example marker is not followed by a ```sh block\n", NR > "/dev/stderr"; bad = 1; pending = 0; next }
    inside && /^```$/ { inside = 0; close(out "/" n ".sh"); next }
    inside { print > (out "/" n ".sh") }
    END {
      if (bad) exit 1
      if (n == 0) print (skipped ? "skipped" : "none")
    }
  ' "$1"
}

# A folder laid out as the repository root after a build.
make_root() {
  mkdir -p "$1/build/bin" "$1/build/test_engine_plugin"
  cp -R "$source_dir/examples" "$1/examples"
  ln -s "$qvhost" "$1/build/bin/qvhost"
  ln -s "$engine" "$1/build/test_engine_plugin/libqv_test_engine.so"
}

# Runs the extracted blocks of page $1 (from $2) in the folder $3; $4 says how, in what a failure prints.
run_blocks() {
  local name=$1 blocks=$2 root=$3 how=$4 n=1
  while [ -f "$blocks/$n.sh" ]; do
    local where="$name:$(cat "$blocks/$n.line")$how"
    local log="$blocks/$n$how.log"
    (cd "$root" && bash -e -o pipefail "$blocks/$n.sh") >"$log" 2>&1
    local status=$?
    local missing=()
    while IFS= read -r word; do
      [ -n "$word" ] && ! grep -qF -- "$word" "$log" && missing+=("$word")
    done <"$blocks/$n.expects"
    if [ $status -ne 0 ] || [ ${#missing[@]} -ne 0 ]; then
      if [ $status -ne 0 ]; then
        echo "FAIL $where: exit status $status"
      else
        printf 'FAIL %s: the output lacks' "$where"
        printf ' "%s"' "${missing[@]}"
        echo
      fi
      sed 's/^/    /' "$blocks/$n.sh"
      echo "  output:"
      sed 's/^/    /' "$log"
      failed=$((failed + 1))
    else
      echo "ok   $where"
      passed=$((passed + 1))
    fi
    n=$((n + 1))
  done
}

runnable=()
for page in "${pages[@]}"; do
  name=${page#"$source_dir"/}
  blocks="$work/blocks/$name"
  mkdir -p "$blocks"
  if ! state=$(extract "$page" "$blocks"); then
    echo "FAIL $name: a marked example is malformed"
    failed=$((failed + 1))
    continue
  fi
  if [ "$state" = none ]; then
    echo "FAIL $name: shows no example marked <!-- example --> (or says why with <!-- example not run: ... -->)"
    failed=$((failed + 1))
    continue
  fi
  [ "$state" = skipped ] && continue
  runnable+=("$name")
  root="$work/run/$name"
  make_root "$root"
  run_blocks "$name" "$blocks" "$root" ""
done

# Every page after the other in one folder.
together="$work/together"
make_root "$together"
for name in "${runnable[@]}"; do
  run_blocks "$name" "$work/blocks/$name" "$together" " (after the pages before it, in one folder)"
done

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
