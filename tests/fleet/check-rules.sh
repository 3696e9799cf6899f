#!/bin/sh
# The alert rules are valid and every rule behaves as its unit tests say.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v promtool >/dev/null 2>&1; then
  echo "SKIP: promtool not found (Debian package prometheus)"
  exit 77
fi
promtool check rules "$here/../../packaging/prometheus/veltar.rules.yml"
promtool test rules "$here/veltar.rules.test.yml"
