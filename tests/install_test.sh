#!/bin/sh
# Installs the build into a DESTDIR and makes the Debian package from it, as
# `make install` and `make deb` do, and checks what they hold. The package is only
# looked at with dpkg-deb, never installed on this machine.
set -u
build="$1" source="$2" version="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
expected="./usr/bin/kreditor ./usr/share/man/man1/kreditor.1"

DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.log")"
installed=$(cd "$work/dest" && find . ! -type d | sort | tr '\n' ' ')
[ "$installed" = "$expected " ] || fail "installed files: $installed"
[ -x "$work/dest/usr/bin/kreditor" ] || fail "usr/bin/kreditor is not executable"
[ "$("$work/dest/usr/bin/kreditor" --version)" = "kreditor $version" ] || fail "the installed program's --version"
cmp -s "$source/docs/kreditor.1" "$work/dest/usr/share/man/man1/kreditor.1" || fail "the man page differs from docs/kreditor.1"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/package/*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "cpack made no package: $(cat "$work/cpack.log")"
    exit $status
fi
[ "$(basename "$deb")" = "kreditor_${version}_$(dpkg --print-architecture).deb" ] || fail "package name $(basename "$deb")"
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort | tr '\n' ' ')
[ "$contents" = "$expected " ] || fail "package contents: $contents"
dpkg-deb -c "$deb" | grep -q '^-rwxr-xr-x root/root .* \./usr/bin/kreditor$' || fail "usr/bin/kreditor in the package: $(dpkg-deb -c "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = kreditor ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
# Worked out from the linked libraries, each with the least version its symbols need.
for lib in libc6 libncursesw6 libtinfo6 libcairo2 libcups2; do
    echo "$depends" | grep -Eq "(^|, )$lib \(>= [0-9]" || fail "Depends lacks $lib: $depends"
done
# The fonts the print-out is rendered in are no library, so they are named by hand.
echo "$depends" | grep -Eq "(^|, )fonts-dejavu-core(,|$)" || fail "Depends lacks fonts-dejavu-core: $depends"
exit $status
