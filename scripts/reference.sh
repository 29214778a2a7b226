#!/usr/bin/env bash
# Makes docs/reference.md, the reference of every registered name, from the plug-in's texts
# (ml/registration/reference/) through `qvhost reference`; builds qvhost first.
#   bash scripts/reference.sh                  rewrite the page
#   bash scripts/reference.sh --check QVHOST   fail, showing the difference, when the page is not what QVHOST makes
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
page=$root/docs/reference.md
if [ "${1:-}" = --check ]; then
  qvhost=${2:?usage: reference.sh --check QVHOST}
else
  cmake --build "$root/build" --target qvhost >/dev/null
  qvhost=$root/build/bin/qvhost
fi
made=$(mktemp)
trap 'rm -f "$made"' EXIT
QT_QPA_PLATFORM=offscreen "$qvhost" reference >"$made"
if [ "${1:-}" = --check ]; then
  if ! diff -u "$page" "$made"; then
    echo "docs/reference.md is not what the reference texts make: run scripts/reference.sh" >&2
    exit 1
  fi
else
  cat "$made" >"$page"
  echo "wrote $page"
fi
