#!/bin/sh
# systemd-analyze verify finds nothing to say about the units: no unknown or
# misspelt setting, no bad value. It checks a unit against the tree it would
# run in, so the units go into a scratch root with the system's own units and
# the built veltar where the package puts it (/usr/bin/veltar).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
veltar=$1
if ! command -v systemd-analyze >/dev/null 2>&1 || [ ! -d /lib/systemd/system ]; then
  echo "SKIP: systemd-analyze or /lib/systemd/system not found (Debian package systemd)"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/bin" "$root/usr/lib/systemd" "$root/etc/systemd/system"
cp -r /lib/systemd/system "$root/usr/lib/systemd/"
cp "$veltar" "$root/usr/bin/veltar"
units=""
for u in veltar-exporter.service veltar-metrics.service veltar-metrics.timer; do
  cp "$here/../../packaging/systemd/$u" "$root/etc/systemd/system/"
  units="$units $root/etc/systemd/system/$u"
done
# shellcheck disable=SC2086
out=$(systemd-analyze verify --root="$root" $units 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
  echo "systemd-analyze verify:"
  echo "$out"
  exit 1
fi
echo "systemd-analyze verify: clean"
