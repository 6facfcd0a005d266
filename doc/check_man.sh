#!/usr/bin/env bash
# check_man.sh PAGE...: each manual page formats with man, and man has nothing to warn of.
# Exits 77 (skipped) when man is not installed.
set -uo pipefail
command -v man > /dev/null || { echo "man is not installed (Debian package man-db)"; exit 77; }
status=0
for page in "$@"; do
  [ -s "$page" ] || { echo "$page: missing or empty"; status=1; continue; }
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 > /dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  elif ! MANWIDTH=80 man -l "$page" 2> /dev/null | grep -q '^NAME'; then
    echo "$page: formats without a NAME section"
    status=1
  else
    echo "$page: no warnings"
  fi
done
exit $status
