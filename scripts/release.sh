#!/usr/bin/env bash
# Makes a release of the shell: packs the bundle folder into the .tar.gz the
# updater reads (which is also the per-user download: its install.sh installs
# it in the user's home), signs it with minisign (prehashed), and writes or
# updates the feed's static latest.json. With an apt signing key it also builds
# the release's .deb (scripts/package.sh) and writes the apt repository that
# updates packaged installs.
#
#   scripts/release.sh (--bundle DIR | --executable FILE) --version VERSION
#                      --secret-key FILE --base-url URL --out DIR
#                      [--notes TEXT | --notes-file FILE] [--pub-date RFC3339]
#                      [--public-key FILE] [--platform KEY]
#                      [--apt-key KEYID | --make-apt-key] [--apt-url URL]
#                      [--apt-passphrase-file FILE]
#
#   --bundle      the bundle folder (it must hold the .brindlewick-bundle marker)
#   --executable  a release build of the shell (its desktop half
#                 libbrindlewick-desktop.so beside it), laid out as the bundle
#                 folder by scripts/package.sh --layout
#   --version     the version offered, a semantic version
#   --secret-key  the minisign secret key; minisign asks for its password
#   --base-url    the https address the package will be served under
#   --out         where the package, its .minisig file and latest.json go
#   --public-key  when given, the signature is checked against it afterwards
#   --platform    the platform key in latest.json (default linux-x86_64)
#   --pub-date    default: now, in UTC
#   --apt-key     the OpenPGP key (its fingerprint, or an id naming one key) in
#                 the GnuPG keyring (GNUPGHOME) that signs the apt repository;
#                 gpg asks for its passphrase. The key stays in the keyring.
#   --make-apt-key  makes that key for a first release, prints its fingerprint
#                 (pass it as --apt-key from then on) and signs with it
#   --apt-url     the address OUT/apt will be served at; the .deb then adds it
#                 as an apt source with the signing key. Without it the .deb
#                 adds no source.
#   --apt-passphrase-file  the key's passphrase, for releases made unattended
#
# latest.json keeps the other platforms' entries when it already offers this
# version, and starts afresh for a new version. The apt repository in OUT/apt
# is a flat one (Packages, Release, InRelease and Release.gpg beside the .deb
# files) that lists every .deb found there, so earlier versions stay
# installable; a version once published there is never built again. Nothing
# reaches OUT until every file of the release is made and signed.
set -euo pipefail

die() { echo "release: $*" >&2; exit 1; }

bundle= executable= version= secret_key= base_url= out= notes= notes_file= pub_date=
public_key= apt_key= apt_url= apt_passphrase_file=
make_apt_key=false
platform=linux-x86_64
while [ $# -gt 0 ]; do
  if [ "$1" = --make-apt-key ]; then
    make_apt_key=true
    shift
    continue
  fi
  [ $# -ge 2 ] || die "$1 needs a value"
  case "$1" in
    --bundle) bundle=$2 ;;
    --executable) executable=$2 ;;
    --apt-key) apt_key=$2 ;;
    --apt-url) apt_url=$2 ;;
    --apt-passphrase-file) apt_passphrase_file=$2 ;;
    --version) version=$2 ;;
    --secret-key) secret_key=$2 ;;
    --base-url) base_url=$2 ;;
    --out) out=$2 ;;
    --notes) notes=$2 ;;
    --notes-file) notes_file=$2 ;;
    --pub-date) pub_date=$2 ;;
    --public-key) public_key=$2 ;;
    --platform) platform=$2 ;;
    *) die "unknown option $1 (see the head of this script)" ;;
  esac
  shift 2
done

[ -n "$bundle$executable" ] && [ -n "$version" ] && [ -n "$secret_key" ] &&
  [ -n "$base_url" ] && [ -n "$out" ] ||
  die "--bundle or --executable, --version, --secret-key, --base-url and --out are required"
[ -z "$bundle" ] || [ -z "$executable" ] || die "--bundle and --executable exclude each other"
if [ -n "$bundle" ]; then
  [ -d "$bundle" ] || die "no bundle folder at $bundle"
  [ -f "$bundle/.brindlewick-bundle" ] ||
    die "$bundle has no .brindlewick-bundle marker; an installed copy could not update itself"
else
  [ -f "$executable" ] && [ -x "$executable" ] || die "no executable at $executable"
fi
[ -f "$secret_key" ] || die "no secret key at $secret_key"
[[ "$version" =~ ^v*[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]] ||
  die "$version is not a semantic version"
[[ "$base_url" == https://* ]] || die "the updater only fetches https addresses"
[[ "$platform" =~ ^[a-z0-9_]+-[a-z0-9_]+(-[a-z0-9_]+)?$ ]] || die "bad platform key $platform"
if [ -n "$notes_file" ]; then
  [ -f "$notes_file" ] || die "no notes file at $notes_file"
  notes=$(cat "$notes_file")
fi
[ -n "$pub_date" ] || pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
command -v minisign >/dev/null || die "minisign is not installed"

apt=false
if [ -n "$apt_key" ] || $make_apt_key; then
  apt=true
  [ -z "$apt_key" ] || ! $make_apt_key || die "--apt-key and --make-apt-key exclude each other"
  # Debian orders 1.0.0~rc.1 before 1.0.0, as semantic versions order 1.0.0-rc.1.
  deb_version=${version#v}
  deb_version=${deb_version/-/\~}
  [[ "$deb_version" != *-* ]] || die "$version has a hyphen in its pre-release, which a .deb cannot carry"
  [ -z "$apt_url" ] || [[ "$apt_url" =~ ^https?://[A-Za-z0-9._~:/@%+=-]+$ ]] ||
    die "--apt-url must be an http or https address"
  if [ -n "$apt_passphrase_file" ]; then
    [ -f "$apt_passphrase_file" ] || die "no passphrase file at $apt_passphrase_file"
  fi
  command -v gpg >/dev/null && command -v gpgv >/dev/null || die "gpg is not installed"
  command -v apt-ftparchive >/dev/null || die "apt-ftparchive is not installed (apt-utils)"
elif [ -n "$apt_url$apt_passphrase_file" ]; then
  die "--apt-url and --apt-passphrase-file need --apt-key or --make-apt-key"
fi
gpg_options=(--batch --no-tty)
[ -z "$apt_passphrase_file" ] ||
  gpg_options+=(--pinentry-mode loopback --passphrase-file "$(realpath "$apt_passphrase_file")")
if [ -n "$apt_key" ]; then
  # One secret key, named exactly; its fingerprint from here on.
  apt_key=$(gpg "${gpg_options[@]}" --with-colons --list-secret-keys -- "$apt_key" 2>/dev/null |
    awk -F: '$1 == "sec" { primary = 1; keys++ } $1 == "fpr" && primary { print $10; primary = 0 }
             END { if (keys != 1) exit 1 }') ||
    die "--apt-key names no single secret key in the GnuPG keyring"
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
staging=$(mktemp -d "$out/.release.XXXXXX")
trap 'rm -rf "$staging"' EXIT
arch=$(dpkg --print-architecture)
deb_name="brindlewick_${deb_version:-}_${arch}.deb"
if $apt && [ -e "$out/apt/$deb_name" ]; then
  die "$out/apt already holds $deb_name; a published version is never built again"
fi
# Installed packages trust only the key that signed their repository.
if $make_apt_key && [ -e "$out/apt/InRelease" ]; then
  die "$out/apt is signed already; pass its key as --apt-key"
fi
if [ -n "$apt_key" ] && [ -e "$out/apt/InRelease" ]; then
  gpg "${gpg_options[@]}" --export -- "$apt_key" > "$staging/signing-key.gpg"
  gpgv --keyring "$staging/signing-key.gpg" -- "$out/apt/InRelease" >/dev/null 2>&1 ||
    die "$out/apt is signed by another key than $apt_key, and installed packages trust only that one"
fi
if [ -n "$executable" ]; then
  bundle=$("$(dirname "$0")/package.sh" --layout --executable "$executable" --out "$staging/bundle" |
    tail -n 1)
fi
bundle=$(cd "$bundle" && pwd)
name=$(basename "$bundle")
package_name="${name}-${version#v}-${platform}.tar.gz"
package="$staging/$package_name"
signature="$package.minisig"

# The package holds the bundle folder as its one top-level entry; the
# updater drops that first component, so the folder's name does not matter.
# Its entries belong to root and only their owner may write them, whoever
# made the build folder.
tar czf "$package" --owner=0 --group=0 --numeric-owner --mode=go-w \
  -C "$(dirname "$bundle")" -- "$name"

minisign -S -s "$secret_key" -m "$package" -x "$signature" \
  -t "brindlewick ${version#v} ${platform} ${package_name}" >/dev/null
# Recent minisign signs prehashed by default; make sure of it, since the
# shell's check reads both but only the prehashed form stays fast for large
# packages.
algorithm=$(sed -n 2p "$signature" | base64 -d 2>/dev/null | head -c 2)
[ "$algorithm" = "ED" ] || die "minisign made a legacy signature; use minisign 0.10 or later"
if [ -n "$public_key" ]; then
  minisign -V -H -q -p "$public_key" -m "$package" -x "$signature" ||
    die "the signature does not verify with $public_key"
fi

python3 - "$out/latest.json" "$staging/latest.json" "${version#v}" "$notes" "$pub_date" "$platform" \
  "${base_url%/}/$package_name" "$(base64 -w0 "$signature")" <<'PY'
import json, os, sys

path, written, version, notes, pub_date, platform, url, signature = sys.argv[1:]
manifest = {}
if os.path.exists(path):
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
platforms = manifest.get("platforms", {}) if manifest.get("version") == version else {}
platforms[platform] = {"url": url, "signature": signature}
manifest = {"version": version, "notes": notes, "pub_date": pub_date, "platforms": platforms}
with open(written, "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY

if $apt; then
  repo="$staging/apt"
  mkdir -p "$repo"
  if $make_apt_key; then
    apt_key=$(gpg "${gpg_options[@]}" --status-fd 1 --quick-generate-key \
      "Brindlewick apt repository <desktop@brindlewick.example>" ed25519 sign never 2>/dev/null |
      awk '$1 == "[GNUPG:]" && $2 == "KEY_CREATED" { print $4 }')
    [ -n "$apt_key" ] || die "gpg could not make the apt signing key"
    echo "release: made the apt signing key $apt_key in the GnuPG keyring; pass --apt-key $apt_key from now on" >&2
  fi
  gpg "${gpg_options[@]}" --export -- "$apt_key" > "$repo/brindlewick-archive-keyring.gpg"
  [ -s "$repo/brindlewick-archive-keyring.gpg" ] || die "gpg could not export the apt signing key"
  source_options=()
  [ -z "$apt_url" ] ||
    source_options=(--apt-source "$apt_url" --apt-keyring "$repo/brindlewick-archive-keyring.gpg")
  "$(dirname "$0")/package.sh" --bundle "$bundle" --version "$deb_version" --out "$repo" \
    ${source_options[@]+"${source_options[@]}"} >/dev/null
  [ -f "$repo/$deb_name" ] || die "scripts/package.sh did not make $deb_name"
  # The versions published before stay listed.
  for earlier in "$out"/apt/*.deb; do
    [ -f "$earlier" ] || continue
    ln "$earlier" "$repo/" 2>/dev/null || cp -p "$earlier" "$repo/"
  done
  (cd "$repo" && apt-ftparchive packages . > Packages 2>/dev/null) ||
    die "apt-ftparchive could not index the packages"
  gzip -9n < "$repo/Packages" > "$repo/Packages.gz"
  (cd "$repo" && apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=Brindlewick \
    -o APT::FTPArchive::Release::Label=Brindlewick \
    -o APT::FTPArchive::Release::Architectures="$arch" \
    -o APT::FTPArchive::Release::Description="Brindlewick desktop" \
    release . > "$staging/Release") || die "apt-ftparchive could not write the Release file"
  mv "$staging/Release" "$repo/Release"
  gpg "${gpg_options[@]}" --local-user "$apt_key!" --digest-algo SHA512 \
    --clearsign -o "$repo/InRelease" "$repo/Release" 2>/dev/null ||
    die "gpg could not sign the apt repository with $apt_key"
  gpg "${gpg_options[@]}" --local-user "$apt_key!" --digest-algo SHA512 \
    --armor --detach-sign -o "$repo/Release.gpg" "$repo/Release" 2>/dev/null ||
    die "gpg could not sign the apt repository with $apt_key"
fi

# Everything is made: it goes into place, the repository's signed index and
# the feed's latest.json last.
mv -f "$package" "$signature" "$out/"
package="$out/$package_name"
signature="$package.minisig"
if $apt; then
  mkdir -p "$out/apt"
  mv -f "$repo/$deb_name" "$repo/brindlewick-archive-keyring.gpg" "$out/apt/"
  for index in Packages Packages.gz Release Release.gpg InRelease; do
    mv -f "$repo/$index" "$out/apt/$index"
  done
fi
mv -f "$staging/latest.json" "$out/latest.json"

echo "release: $package"
echo "release: $signature"
echo "release: $out/latest.json offers ${version#v} for $platform"
if $apt; then
  echo "release: $out/apt/$deb_name"
  echo "release: $out/apt lists $(grep -c '^Package:' "$out/apt/Packages") package(s), signed by $apt_key"
fi
