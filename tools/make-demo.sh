#!/bin/sh
# Lays out the demo drive once; an existing one is kept with the changes made in it.
dir="$1"
[ -f "$dir/fibu/0124.rel" ] && exit 0
exec build/kreditor_demo "$dir"
