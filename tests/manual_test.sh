#!/bin/sh
# The manual page renders without a single warning: through groff with all its warnings on, and
# through man. Exits with 77 (skipped) where groff is missing.
manual=$1
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed: the manual page was NOT checked"
  exit 77
fi
warnings=$(groff -ww -z -man "$manual" 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
if command -v man >/dev/null 2>&1; then
  warnings=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$warnings"
    exit 1
  fi
fi
echo "the manual page renders without a warning"
