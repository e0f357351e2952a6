#!/bin/sh
# The man page: mandoc's lint finds nothing to warn about, and man shows it whole,
# every section and every setting, without a complaint and within 80 columns.
set -u
page="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

mandoc -T lint -W warning "$page" >"$work/lint" 2>&1 || fail "mandoc -T lint exit status $?"
[ -s "$work/lint" ] && fail "mandoc -T lint: $(cat "$work/lint")"

LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >"$work/shown" 2>"$work/errors" || fail "man -l exit status $?"
[ -s "$work/errors" ] && fail "man -l: $(cat "$work/errors")"
for text in NAME SYNOPSIS DESCRIPTION OPTIONS "SCREENS AND KEYS" ENVIRONMENT EXPORT "EXIT STATUS" FILES \
    "kreditor --export=csv | --export=json" "kreditor --check-banks" "BANK CHECK" KREDITOR_BANKDATA \
    bank_check 000000 KREDITOR_DRIVE KREDITOR_PRINTER /dev/lp0 cups:QUEUE "cups:  " \
    cups-raw:QUEUE pdf:DIR fibu/0124.rel glb/start.exe RFC 4180 "1 = ÄNDERN     3 = DRUCK     5 = ZURÜCK     9 = ENDE" \
    "(1) = ÄNDERN     (3) = SPEICHERN     (9) = ENDE" "!! ADRESSE GESPEICHERT !!" \
    "kreditor --check-journal" "!! ADRESSE INZWISCHEN GEÄNDERT !!" "SEVERAL WORKSTATIONS" \
    client.strict-locks cache=strict "kreditor --check-setup" KREDITOR_MENU dosbox WAYLAND_DISPLAY; do
    grep -qF -e "$text" "$work/shown" || fail "man -l does not show: $text"
done
# Each option is a paragraph of its own, its name at the left (a missing .TP runs it
# into the paragraph before).
sed -n '/^OPTIONS$/,/^[A-Z]/p' "$work/shown" >"$work/options"
for option in --export=csv --export=json --check-banks --check-journal --help --version; do
    grep -qE -e "^       $option( |\$)" "$work/options" || fail "no paragraph of its own in OPTIONS: $option"
done
width=$(LC_ALL=C.UTF-8 wc -L <"$work/shown")
[ "$width" -le 80 ] || fail "lines as wide as $width columns"
exit $status
