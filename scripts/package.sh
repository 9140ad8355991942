#!/usr/bin/env bash
# Builds the Debian package of the shell and prints its path on the last line.
#   scripts/package.sh                      release build with the production settings
#   scripts/package.sh --executable FILE    package an executable built elsewhere (its
#                                           desktop half, libbrindlewick-desktop.so, and its
#                                           update helper, brindlewick-update-helper, beside it)
#   scripts/package.sh --bundle DIR         package a bundle folder laid out by --layout
#   scripts/package.sh --version VERSION    the package's version (default: the project's)
#   scripts/package.sh --apt-source URL --apt-keyring FILE
#                                           the package adds the vendor's apt repository at
#                                           URL, signed by the OpenPGP key in FILE
#   scripts/package.sh --out DIR            where the .deb goes (default: build/package)
#   scripts/package.sh --layout --out DIR   only lay out the bundle folder, DIR/Brindlewick
#   scripts/package.sh --install-missing    install the Debian packages the build needs
#                                           (scripts/setup.sh) instead of naming them
#
# The bundle folder is what an update package and the per-user download hold:
# the executable (the launcher) and the desktop half it loads from beside
# itself, libbrindlewick-desktop.so (an update replaces both together), the
# update helper that pkexec runs to replace a folder only an administrator may
# write, the .brindlewick-bundle marker that lets the updater replace the
# folder, install.sh for a per-user install, and under share/ the desktop entry
# that makes the shell the handler of brindlewick: links, with its icons. The
# package puts the bundle's program files in /opt/brindlewick without the
# marker (apt updates a packaged install, never the shell itself), links
# /usr/bin/brindlewick to it, and installs the entry and the icons in the
# hicolor theme and the polkit action that names the update helper. Its
# dependencies are read from the executables' shared
# libraries. With an apt source the package also installs an apt preferences
# file that lets apt take nothing from that source but brindlewick itself, so
# the vendor's repository can never replace a package of the system.
#
# Nothing is installed on the machine unless --install-missing is given: a
# missing tool is named, with the Debian package that has it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "package: $*" >&2; exit 1; }
# Whatever fails without a message of its own still says where.
trap 'echo "package: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR

executable=""
bundle_in=""
version=""
apt_source=""
apt_keyring=""
layout_only=false
install_missing=false
out="$root/build/package"
while [ $# -gt 0 ]; do
  if [ "$1" = --layout ] || [ "$1" = --install-missing ]; then
    [ "$1" = --layout ] && layout_only=true || install_missing=true
    shift
    continue
  fi
  [ $# -ge 2 ] || die "$1 needs a value"
  case "$1" in
    --executable) executable=$(realpath -m "$2") ;;
    --bundle) bundle_in=$(realpath -m "$2") ;;
    --version) version=$2 ;;
    --apt-source) apt_source=$2 ;;
    --apt-keyring) apt_keyring=$(realpath -m "$2") ;;
    --out) out=$(realpath -m "$2") ;;
    *) die "unknown option $1 (see the head of this script)" ;;
  esac
  shift 2
done
[ -z "$bundle_in" ] || [ -z "$executable" ] || die "--bundle and --executable exclude each other"
[ -z "$bundle_in" ] || ! $layout_only || die "--layout lays out a bundle from an executable"
if [ -n "$apt_source" ] || [ -n "$apt_keyring" ]; then
  [ -n "$apt_source" ] && [ -n "$apt_keyring" ] || die "--apt-source and --apt-keyring go together"
  [[ "$apt_source" =~ ^https?://[A-Za-z0-9._~:/@%+=-]+$ ]] ||
    die "the apt source must be an http or https address"
  [ -f "$apt_keyring" ] || die "no keyring at $apt_keyring"
fi

name=brindlewick
app_id=com.brindlewick.desktop
[ -n "$version" ] ||
  version=$(sed -n 's/^project(brindlewick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || die "no version in CMakeLists.txt"
dpkg --validate-version -- "$version" 2>/dev/null || die "$version is not a Debian package version"
arch=$(dpkg --print-architecture)

# The tools each step takes, as "command:Debian package"; laying out the
# bundle takes only install and strip.
needed=(install:coreutils strip:binutils)
$layout_only || needed+=(dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev md5sum:coreutils gzip:gzip)
[ -z "$apt_source" ] || needed+=(gpg:gnupg)
[ -n "$executable" ] || [ -n "$bundle_in" ] || $layout_only ||
  needed+=(cmake:cmake ninja:ninja-build g++:g++ pkg-config:pkg-config)
if $install_missing; then
  "$root/scripts/setup.sh"
fi
missing=()
for tool in "${needed[@]}"; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool%%:*} (Debian package ${tool#*:})")
done
[ ${#missing[@]} -eq 0 ] || die "missing: ${missing[*]}; install them, or run with --install-missing"
if [ -z "$executable" ] && [ -z "$bundle_in" ]; then
  build="$root/build/package"
  cmake -S "$root" -G Ninja -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DBRINDLEWICK_TESTS=OFF -DBRINDLEWICK_BENCH=OFF >/dev/null
  cmake --build "$build" --target brindlewick brindlewick-update-helper -j "$(nproc)" >&2
  executable="$build/brindlewick"
fi
[ -n "$bundle_in" ] || [ -x "$executable" ] || die "no executable at $executable"
helper="$(dirname "$executable")/brindlewick-update-helper"
[ -n "$bundle_in" ] || [ -x "$helper" ] || die "no update helper at $helper"
desktop_half=libbrindlewick-desktop.so
[ -n "$bundle_in" ] || [ -f "$(dirname "$executable")/$desktop_half" ] ||
  die "no $desktop_half beside $executable"

mkdir -p "$out"
work=$(mktemp -d "$out/.package.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 022

# Lays out the bundle folder from the executable: the one list of what the
# folder holds. The program files sit at its top; share/ is the desktop's part.
lay_out_bundle() {
  local bundle=$1
  install -d "$bundle/share/applications"
  install -m 0755 "$executable" "$bundle/$name"
  install -m 0755 "$helper" "$bundle/brindlewick-update-helper"
  install -m 0644 "$(dirname "$executable")/$desktop_half" "$bundle/$desktop_half"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    "$bundle/$name" "$bundle/brindlewick-update-helper" "$bundle/$desktop_half"
  install -m 0644 /dev/null "$bundle/.brindlewick-bundle"
  install -m 0755 "$root/scripts/bundle-install.sh" "$bundle/install.sh"
  for icon in 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png; do
    size=${icon%%:*}
    install -D -m 0644 "$root/icons/${icon#*:}" "$bundle/share/icons/hicolor/$size/apps/$app_id.png"
  done
  write_desktop_entry "$bundle/share/applications/$app_id.desktop"
}

# The desktop entry; a per-user install puts the installed executable's full
# path into Exec.
write_desktop_entry() {
  cat > "$1" <<DESKTOP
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
chmod 0644 "$1"
}

# What the bundle folder holds besides the program files.
bundle_extras=(.brindlewick-bundle install.sh share)

if $layout_only; then
  bundle="$out/Brindlewick"
  rm -rf "$bundle"
  lay_out_bundle "$work/Brindlewick"
  mv "$work/Brindlewick" "$bundle"
  echo "$bundle"
  exit 0
fi
if [ -z "$bundle_in" ]; then
  bundle_in="$work/Brindlewick"
  lay_out_bundle "$bundle_in"
fi
[ -x "$bundle_in/$name" ] && [ -f "$bundle_in/$desktop_half" ] &&
  [ -f "$bundle_in/share/applications/$app_id.desktop" ] ||
  die "$bundle_in is not a bundle folder laid out by --layout"

stage="$work/stage"
install -d "$stage/opt/$name" "$stage/usr/bin" "$stage/usr/share/doc/$name" "$stage/DEBIAN"
(cd "$bundle_in" && find . -mindepth 1 -maxdepth 1 -printf '%P\0') |
  while IFS= read -r -d '' entry; do
    for extra in "${bundle_extras[@]}"; do
      [ "$entry" != "$extra" ] || continue 2
    done
    cp -a -- "$bundle_in/$entry" "$stage/opt/$name/"
  done
chmod -R u+rwX,go+rX,go-w "$stage/opt/$name"
ln -s "/opt/$name/$name" "$stage/usr/bin/$name"
cp -r -- "$bundle_in/share/applications" "$bundle_in/share/icons" "$stage/usr/share/"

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

# A third-party package keeps its program files together in /opt on purpose:
# they are the same folder as the bundle of an update package.
install -d "$stage/usr/share/lintian/overrides"
(cd "$stage" && find "opt/$name" -printf '%y%P\n' | sort -k1.2) |
  awk -v name="$name" '{ path = substr($0, 2); if ($0 ~ /^d./) path = path "/"
    print name ": dir-or-file-in-opt [opt/" name "/" path "]" }' \
    > "$stage/usr/share/lintian/overrides/$name"
chmod 0644 "$stage/usr/share/lintian/overrides/$name"

# The vendor's apt repository, when one is given: its entry names the keyring
# the package installs, so apt trusts that key for that repository alone. Both
# are configuration files: a user's change to the entry (Enabled: no) stays, a
# removed package can still be installed again from its source, and a purge
# removes both.
if [ -n "$apt_source" ]; then
  keyring="etc/apt/keyrings/$name-archive-keyring.gpg"
  # A home of its own for gpg, short wherever OUT is: without a runtime
  # folder gpg-agent puts its sockets there, and a socket path is limited to
  # 107 bytes.
  gnupg=$(mktemp -d /tmp/bw-gpg.XXXXXX)
  trap 'rm -rf "$work"; gpgconf --homedir "$gnupg" --kill all >/dev/null 2>&1; rm -rf "$gnupg"' EXIT
  keys=$(gpg --homedir "$gnupg" --batch --with-colons --show-keys -- "$apt_keyring" 2>&1) ||
    die "$apt_keyring holds no OpenPGP key: $keys"
  ! grep -q '^sec' <<<"$keys" || die "$apt_keyring holds a secret key; give the public key alone"
  grep -q '^pub' <<<"$keys" || die "$apt_keyring holds no OpenPGP public key"
  said=$(gpg --homedir "$gnupg" --batch --quiet --import -- "$apt_keyring" 2>&1) ||
    die "gpg could not read $apt_keyring: $said"
  install -d "$stage/etc/apt/keyrings" "$stage/etc/apt/sources.list.d" "$stage/etc/apt/preferences.d"
  said=$(gpg --homedir "$gnupg" --batch --export 2>&1 > "$stage/$keyring") ||
    die "gpg could not export the key of $apt_keyring: $said"
  chmod 0644 "$stage/$keyring"
  cat > "$stage/etc/apt/sources.list.d/$name.sources" <<SOURCES
Types: deb
URIs: $apt_source
Suites: ./
Signed-By: /$keyring
SOURCES
  chmod 0644 "$stage/etc/apt/sources.list.d/$name.sources"
  # The source is the vendor's, and apt takes only brindlewick from it: every
  # other package there gets a priority below zero, so it never replaces a
  # package of the system nor installs as a new one. (The first record that
  # names a package wins.)
  cat > "$stage/etc/apt/preferences.d/$name.pref" <<PREFERENCES
Explanation: Brindlewick's repository provides brindlewick and nothing else.
Package: $name
Pin: release o=Brindlewick,l=Brindlewick
Pin-Priority: 500

Package: *
Pin: release o=Brindlewick,l=Brindlewick
Pin-Priority: -1
PREFERENCES
  chmod 0644 "$stage/etc/apt/preferences.d/$name.pref"
  printf '/%s\n' "etc/apt/sources.list.d/$name.sources" "$keyring" \
    "etc/apt/preferences.d/$name.pref" > "$stage/DEBIAN/conffiles"
  chmod 0644 "$stage/DEBIAN/conffiles"
  # A package of Debian's own never adds a source; the vendor's package does
  # so that apt updates it.
  echo "$name: package-installs-apt-sources [etc/apt/sources.list.d/$name.sources]" \
    >> "$stage/usr/share/lintian/overrides/$name"
  # Its preferences narrow what apt takes from that source, to this package.
  echo "$name: package-installs-apt-preferences [etc/apt/preferences.d/$name.pref]" \
    >> "$stage/usr/share/lintian/overrides/$name"
fi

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
elf_files=()
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" != '177ELF' ] || elf_files+=(-e "$file")
done < <(find "$stage/opt/$name" -type f -print0)
[ ${#elf_files[@]} -gt 0 ] || die "no program in $bundle_in"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "${elf_files[@]}" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies for the programs of $bundle_in"
# The updater loads libcurl when it makes its first request, so no program
# names it; 7.85 brought the options it sets.
depends="$depends, libcurl4 (>= 7.85.0)"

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
