#!/usr/bin/env bash
# Builds the Debian package of the shell and prints its path on the last line.
#   scripts/package.sh                      release build with the production settings
#   scripts/package.sh --executable FILE    package an executable built elsewhere (its update
#                                           helper, brindlewick-update-helper, beside it)
#   scripts/package.sh --out DIR            where the .deb goes (default: build/package)
#
# The package puts the shell's bundle folder in /opt/brindlewick (the executable
# and the .brindlewick-bundle marker, so the updater may replace the folder, and
# the update helper pkexec runs for that), links /usr/bin/brindlewick to it,
# installs the polkit action that names the helper, and the desktop entry that makes
# the shell the handler of brindlewick: links, with its icons in the hicolor
# theme. Its dependencies are read from the executable's shared libraries.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "package: $*" >&2; exit 1; }

executable=""
out="$root/build/package"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || die "$1 needs a value"
  case "$1" in
    --executable) executable=$(realpath -m "$2") ;;
    --out) out=$(realpath -m "$2") ;;
    *) die "unknown option $1 (see the head of this script)" ;;
  esac
  shift 2
done

"$root/scripts/setup.sh"
if [ -z "$executable" ]; then
  build="$root/build/package"
  cmake -S "$root" -G Ninja -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DBRINDLEWICK_TESTS=OFF -DBRINDLEWICK_BENCH=OFF >/dev/null
  cmake --build "$build" --target brindlewick brindlewick-update-helper -j "$(nproc)" >&2
  executable="$build/brindlewick"
fi
[ -x "$executable" ] || die "no executable at $executable"
helper="$(dirname "$executable")/brindlewick-update-helper"
[ -x "$helper" ] || die "no update helper at $helper"

name=brindlewick
app_id=com.brindlewick.desktop
version=$(sed -n 's/^project(brindlewick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || die "no version in CMakeLists.txt"
arch=$(dpkg --print-architecture)

mkdir -p "$out"
work=$(mktemp -d "$out/.package.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
umask 022

install -d "$stage/opt/$name" "$stage/usr/bin" "$stage/usr/share/applications" \
  "$stage/usr/share/doc/$name" "$stage/DEBIAN"
install -m 0755 "$executable" "$stage/opt/$name/$name"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/opt/$name/$name"
install -m 0755 "$helper" "$stage/opt/$name/brindlewick-update-helper"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$stage/opt/$name/brindlewick-update-helper"
: > "$stage/opt/$name/.brindlewick-bundle"
chmod 0644 "$stage/opt/$name/.brindlewick-bundle"
ln -s "/opt/$name/$name" "$stage/usr/bin/$name"

for icon in 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png; do
  size=${icon%%:*}
  install -D -m 0644 "$root/icons/${icon#*:}" "$stage/usr/share/icons/hicolor/$size/apps/$app_id.png"
done

cat > "$stage/usr/share/applications/$app_id.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Brindlewick
GenericName=Brindlewick desktop
Comment=The Brindlewick web application in a window of its own
Exec=$name %u
Icon=$app_id
Terminal=false
Categories=Network;
MimeType=x-scheme-handler/brindlewick;
StartupNotify=true
StartupWMClass=$app_id
DESKTOP
chmod 0644 "$stage/usr/share/applications/$app_id.desktop"

cat > "$stage/usr/share/doc/$name/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Brindlewick desktop

Files: *
Copyright: $(date -u +%Y) Brindlewick
License: proprietary
 All rights reserved.
COPYRIGHT
{
  echo "$name ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- Brindlewick <desktop@brindlewick.example>  $(date -u -R)"
} | gzip -9n > "$stage/usr/share/doc/$name/changelog.gz"
chmod 0644 "$stage/usr/share/doc/$name/copyright" "$stage/usr/share/doc/$name/changelog.gz"

# A third-party package keeps its bundle folder in /opt on purpose: the updater
# replaces that folder as a whole.
install -d "$stage/usr/share/lintian/overrides"
cat > "$stage/usr/share/lintian/overrides/$name" <<OVERRIDES
$name: dir-or-file-in-opt [opt/$name/]
$name: dir-or-file-in-opt [opt/$name/$name]
$name: dir-or-file-in-opt [opt/$name/.brindlewick-bundle]
$name: dir-or-file-in-opt [opt/$name/brindlewick-update-helper]
OVERRIDES
chmod 0644 "$stage/usr/share/lintian/overrides/$name"

install -d "$stage/usr/share/man/man1"
cat <<MAN | gzip -9n > "$stage/usr/share/man/man1/$name.1.gz"
.TH BRINDLEWICK 1 "" "$version" "Brindlewick"
.SH NAME
brindlewick \- desktop shell of the Brindlewick web application
.SH SYNOPSIS
.B brindlewick
.RI [ URL ...]
.SH DESCRIPTION
Opens the Brindlewick web application in its window, with a tray icon.
A second launch hands its
.B brindlewick:
links to the running shell and brings its window forward.
The shell reads no options; window geometry is kept in
.IR \$XDG_CONFIG_HOME/com.brindlewick.desktop/.window-state.json .
MAN
chmod 0644 "$stage/usr/share/man/man1/$name.1.gz"

# The administrator's prompt for an update names the product; pkexec finds the
# action by the helper's path. Without this file pkexec asks in its own words.
install -d "$stage/usr/share/polkit-1/actions"
cat > "$stage/usr/share/polkit-1/actions/$app_id.update.policy" <<POLICY
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <vendor>Brindlewick</vendor>
  <vendor_url>https://brindlewick.example/</vendor_url>
  <action id="$app_id.update">
    <description>Install an update of Brindlewick</description>
    <message>Authentication is required to install an update of Brindlewick for every user of this computer</message>
    <icon_name>$app_id</icon_name>
    <defaults>
      <allow_any>auth_admin</allow_any>
      <allow_inactive>auth_admin</allow_inactive>
      <allow_active>auth_admin</allow_active>
    </defaults>
    <annotate key="org.freedesktop.policykit.exec.path">/opt/$name/brindlewick-update-helper</annotate>
  </action>
</policyconfig>
POLICY
chmod 0644 "$stage/usr/share/polkit-1/actions/$app_id.update.policy"

# The desktop database maps brindlewick: links to the entry; DPKG_ROOT is set
# when dpkg installs into another root.
for script in postinst postrm; do
  cat > "$stage/DEBIAN/$script" <<'SCRIPT'
#!/bin/sh
set -e
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "${DPKG_ROOT:-}/usr/share/applications" || true
fi
SCRIPT
  chmod 0755 "$stage/DEBIAN/$script"
done

# dpkg-shlibdeps reads the package's name from a debian/control of its own.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" > "$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O -e "$stage/opt/$name/$name" \
  -e "$stage/opt/$name/brindlewick-update-helper" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies for $executable"

installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat > "$stage/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: $arch
Maintainer: Brindlewick <desktop@brindlewick.example>
Installed-Size: $installed_size
Depends: $depends
Section: web
Priority: optional
Homepage: https://brindlewick.example/
Description: desktop shell of the Brindlewick web application
 Hosts the Brindlewick web application in a native window, with a tray
 icon showing the unread count, notifications, brindlewick: links,
 global shortcuts, remembered window geometry and signed updates.
CONTROL
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
  xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

deb="$out/${name}_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb.tmp" >/dev/null
mv -f "$deb.tmp" "$deb"
echo "$deb"
