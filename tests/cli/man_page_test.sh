#!/usr/bin/env bash
# The manual page formats without a single warning from man (groff) or from mandoc's checker (its
# style remarks, such as long source lines, aside). Skipped (status 77) where neither tool is
# installed; scripts/setup installs both.
set -uo pipefail
page="$1"
checked=0
status=0
if command -v man >/dev/null; then
  checked=1
  warnings=$(MANWIDTH=80 man --warnings -l -Tutf8 "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man warns about $page:"
    echo "$warnings"
    status=1
  fi
fi
if command -v mandoc >/dev/null; then
  checked=1
  if ! lint=$(mandoc -T lint -W warning "$page" 2>&1) || [ -n "$lint" ]; then
    echo "mandoc finds problems in $page:"
    echo "$lint"
    status=1
  fi
fi
if [ "$checked" = 0 ]; then
  echo "neither man nor mandoc is installed: skipped"
  exit 77
fi
exit "$status"
