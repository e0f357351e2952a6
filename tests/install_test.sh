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
expected="./usr/bin/kreditor ./usr/lib/kreditor/kreditor-cups.so ./usr/lib/kreditor/kreditor-page.so ./usr/share/applications/kreditor.desktop ./usr/share/man/man1/kreditor.1"

DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.log")"
installed=$(cd "$work/dest" && find . ! -type d | sort | tr '\n' ' ')
[ "$installed" = "$expected " ] || fail "installed files: $installed"
[ -x "$work/dest/usr/bin/kreditor" ] || fail "usr/bin/kreditor is not executable"
version_text=$("$work/dest/usr/bin/kreditor" --version)
[ "$version_text" = "kreditor $version
kreditor-page.so: loads from $work/dest/usr/lib/kreditor/kreditor-page.so
kreditor-cups.so: loads from $work/dest/usr/lib/kreditor/kreditor-cups.so" ] ||
    fail "the installed program's --version: $version_text"
cmp -s "$source/docs/kreditor.1" "$work/dest/usr/share/man/man1/kreditor.1" || fail "the man page differs from docs/kreditor.1"
# The desktop's menu starts the program in a terminal.
desktop="$work/dest/usr/share/applications/kreditor.desktop"
desktop-file-validate "$desktop" >"$work/validate.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/validate.log")"
grep -qx 'Terminal=true' "$desktop" || fail "kreditor.desktop does not start a terminal"
grep -qx 'Exec=kreditor' "$desktop" || fail "kreditor.desktop does not run kreditor: $(grep Exec "$desktop")"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/package/*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "cpack made no package: $(cat "$work/cpack.log")"
    exit $status
fi
[ "$(basename "$deb")" = "kreditor_${version}_$(dpkg --print-architecture).deb" ] || fail "package name $(basename "$deb")"
dpkg-deb -c "$deb" >"$work/listing"
contents=$(awk '{ print $6 }' "$work/listing" | grep -v '/$' | sort | tr '\n' ' ')
[ "$contents" = "$expected " ] || fail "package contents: $contents"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/kreditor$' "$work/listing" || fail "usr/bin/kreditor in the package: $(cat "$work/listing")"
[ "$(dpkg-deb -f "$deb" Package)" = kreditor ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
# DOSBox runs a DOS menu program; a drive whose menu is a host program does without it.
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = dosbox ] || fail "Recommends: $recommends"
# Whether Depends names the package: alone, or followed by what the second argument gives.
depends_on() { case ", $depends," in *", $1,"* | *", $1 (${2-}"*) return 0 ;; *) return 1 ;; esac; }
# Worked out from the linked libraries: the package of every library the program and
# its printing module need.
dpkg-deb -x "$deb" "$work/unpacked"
# Each module exports its entry point and nothing else.
for module in page cups; do
    exported=$(nm -D --defined-only "$work/unpacked/usr/lib/kreditor/kreditor-$module.so" | awk '{ print $3 }' | tr '\n' ' ')
    entry=kreditor$(echo "$module" | sed 's/./\U&/')Module
    [ "$exported" = "$entry " ] || fail "kreditor-$module.so exports: $exported"
done
for program in "$work/unpacked/usr/bin/kreditor" "$work/unpacked/usr/lib/kreditor/kreditor-page.so" \
    "$work/unpacked/usr/lib/kreditor/kreditor-cups.so"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -n "$needed" ] || fail "readelf finds no needed library in the packaged $program"
    for soname in $needed; do
        path=$(ldd "$program" | awk -v so="$soname" '$1 == so { print $3 }')
        package=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
        [ -n "$package" ] || package=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1)
        if [ -z "$package" ]; then
            fail "no package holds $soname ($path)"
        else
            depends_on "$package" || fail "Depends lacks $package for $soname: $depends"
        fi
    done
done
depends_on libcups2 || fail "Depends lacks libcups2 (the CUPS module): $depends"
# The check library's package also holds the Bundesbank's directory the bank check reads.
depends_on libktoblzcheck1v5 || fail "Depends lacks libktoblzcheck1v5 (the bank check and its directory): $depends"
# These two with the least version their symbols need.
for package in libc6 libncursesw6; do
    case ", $depends," in *", $package (>= "*) ;; *) fail "Depends lacks $package with its version: $depends" ;; esac
done
# The fonts the print-out is rendered in are no library, so they are named by hand.
depends_on fonts-dejavu-core || fail "Depends lacks fonts-dejavu-core: $depends"
exit $status
