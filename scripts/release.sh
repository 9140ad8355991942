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
#                      [--apt-passphrase-file FILE] [--apt-valid-days DAYS]
#   scripts/release.sh --resign-apt --apt-key KEYID --out DIR
#                      [--apt-passphrase-file FILE] [--apt-valid-days DAYS]
#
#   --bundle      the bundle folder (it must hold the .brindlewick-bundle marker)
#   --executable  a release build of the shell (its desktop half
#                 libbrindlewick-desktop.so beside it), laid out as the bundle
#                 folder by scripts/package.sh --layout
#   --version     the version offered, a semantic version; it must be the
#                 version the executable was built as (brindlewick --version)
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
#                 (and for --make-apt-key without a terminal, where gpg cannot
#                 ask for the new key's passphrase)
#   --apt-valid-days  how long the signed index stays valid (its Valid-Until
#                 field), 30 days by default. apt refuses an index past that
#                 date, so a mirror that stopped updating is noticed; re-sign
#                 the index before then, with or without a new release.
#   --resign-apt  re-signs OUT/apt's index with a new date and Valid-Until and
#                 nothing else: no package is built, latest.json is untouched
#
# latest.json keeps the other platforms' entries when it already offers this
# version, and starts afresh for a new version. The apt repository in OUT/apt
# is a flat one (Packages, Release, InRelease and Release.gpg beside the .deb
# files) that lists every .deb found there, so earlier versions stay
# installable; a version once published there is never built again, and a
# .deb of any other package there is refused: the repository's packages are
# Brindlewick's alone (the .deb's apt preferences let apt take nothing else
# from it anyway). Nothing reaches OUT until every file of the release is made
# and signed.
#
# The package's signed comment is "brindlewick VERSION PLATFORM FILE", FILE
# with every byte outside visible ASCII and "%" written as %XX, so that any
# folder name gives a comment of four words that the updater reads.
set -euo pipefail

die() { echo "release: $*" >&2; exit 1; }
# Whatever fails without a message of its own still says where.
trap 'echo "release: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR

bundle= executable= version= secret_key= base_url= out= notes= notes_file= pub_date=
public_key= apt_key= apt_url= apt_passphrase_file=
make_apt_key=false resign_apt=false
apt_valid_days=30
platform=linux-x86_64
while [ $# -gt 0 ]; do
  if [ "$1" = --make-apt-key ] || [ "$1" = --resign-apt ]; then
    [ "$1" = --make-apt-key ] && make_apt_key=true || resign_apt=true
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
    --apt-valid-days) apt_valid_days=$2 ;;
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

[[ "$apt_valid_days" =~ ^[1-9][0-9]{0,3}$ ]] || die "--apt-valid-days takes a number of days, 1 to 9999"
gpg_options=(--batch --no-tty)
[ -z "$apt_passphrase_file" ] || [ -f "$apt_passphrase_file" ] ||
  die "no passphrase file at $apt_passphrase_file"
[ -z "$apt_passphrase_file" ] ||
  gpg_options+=(--pinentry-mode loopback --passphrase-file "$(realpath "$apt_passphrase_file")")

# Runs gpg; its messages are shown only when it fails.
gpg_quiet() {
  local said status=0
  said=$(gpg "${gpg_options[@]}" "$@" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 0 ] || printf '%s\n' "$said" | sed 's/^/release: gpg: /' >&2
  return "$status"
}

# The one secret key $1 names, by its fingerprint.
secret_key_fingerprint() {
  gpg "${gpg_options[@]}" --with-colons --list-secret-keys -- "$1" 2>/dev/null |
    awk -F: '$1 == "sec" { primary = 1; keys++ } $1 == "fpr" && primary { print $10; primary = 0 }
             END { if (keys != 1) exit 1 }'
}

# Writes DIR/Release for the packages indexed in DIR, valid for
# $apt_valid_days days, and signs it as InRelease and Release.gpg.
index_and_sign() {
  local dir=$1 release=$2
  (cd "$dir" && apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=Brindlewick \
    -o APT::FTPArchive::Release::Label=Brindlewick \
    -o APT::FTPArchive::Release::Architectures="$(dpkg --print-architecture)" \
    -o APT::FTPArchive::Release::Description="Brindlewick desktop" \
    -o APT::FTPArchive::Release::ValidTime=$((apt_valid_days * 86400)) \
    release . > "$release") || die "apt-ftparchive could not write the Release file"
  grep -q '^Valid-Until: ' "$release" || die "apt-ftparchive wrote no Valid-Until field"
  mv "$release" "$dir/Release"
  gpg_quiet --local-user "$apt_key!" --digest-algo SHA512 \
    --clearsign -o "$dir/InRelease" "$dir/Release" ||
    die "gpg could not sign the apt repository with $apt_key"
  gpg_quiet --local-user "$apt_key!" --digest-algo SHA512 \
    --armor --detach-sign -o "$dir/Release.gpg" "$dir/Release" ||
    die "gpg could not sign the apt repository with $apt_key"
}

if $resign_apt; then
  [ -n "$apt_key" ] && [ -n "$out" ] || die "--resign-apt needs --apt-key and --out"
  ! $make_apt_key && [ -z "$bundle$executable$version$apt_url" ] ||
    die "--resign-apt re-signs the index only: it takes no --bundle, --executable, --version, --apt-url or --make-apt-key"
  command -v gpg >/dev/null && command -v gpgv >/dev/null || die "gpg is not installed"
  command -v apt-ftparchive >/dev/null || die "apt-ftparchive is not installed (apt-utils)"
  [ -f "$out/apt/InRelease" ] && [ -f "$out/apt/Packages" ] || die "$out/apt holds no signed apt repository"
  apt_key=$(secret_key_fingerprint "$apt_key") ||
    die "--apt-key names no single secret key in the GnuPG keyring"
  repo=$(cd "$out/apt" && pwd)
  staging=$(mktemp -d "$repo/.resign.XXXXXX")
  trap 'rm -rf "$staging"' EXIT
  gpg "${gpg_options[@]}" --export -- "$apt_key" > "$staging/signing-key.gpg"
  said=$(gpgv --keyring "$staging/signing-key.gpg" -- "$repo/InRelease" 2>&1) ||
    die "$repo is signed by another key than $apt_key, and installed packages trust only that one ($said)"
  # The indexes are made beside the packages, then moved over the old ones.
  mkdir "$staging/apt"
  for deb in "$repo"/*.deb; do
    [ -f "$deb" ] || continue
    ln "$deb" "$staging/apt/" 2>/dev/null || cp -p "$deb" "$staging/apt/"
  done
  cp -p "$repo/Packages" "$repo/Packages.gz" "$staging/apt/"
  index_and_sign "$staging/apt" "$staging/Release"
  for index in Release Release.gpg InRelease; do
    mv -f "$staging/apt/$index" "$repo/$index"
  done
  echo "release: $repo re-signed with $apt_key, valid until $(sed -n 's/^Valid-Until: //p' "$repo/Release")"
  exit 0
fi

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
  command -v gpg >/dev/null && command -v gpgv >/dev/null || die "gpg is not installed"
  command -v apt-ftparchive >/dev/null || die "apt-ftparchive is not installed (apt-utils)"
elif [ -n "$apt_url$apt_passphrase_file" ]; then
  die "--apt-url and --apt-passphrase-file need --apt-key or --make-apt-key"
fi
if [ -n "$apt_key" ]; then
  # One secret key, named exactly; its fingerprint from here on.
  apt_key=$(secret_key_fingerprint "$apt_key") ||
    die "--apt-key names no single secret key in the GnuPG keyring"
fi
# gpg asks for a new key's passphrase on the terminal; without one it needs
# the passphrase file.
if $make_apt_key && [ -z "$apt_passphrase_file" ] && ! { : < /dev/tty; } 2>/dev/null; then
  die "--make-apt-key without a terminal needs --apt-passphrase-file: gpg cannot ask for the new key's passphrase"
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
# The repository publishes Brindlewick's own packages and nothing else.
if $apt; then
  for earlier in "$out"/apt/*.deb; do
    [ -e "$earlier" ] || continue
    package_of=$(dpkg-deb --field "$earlier" Package 2>/dev/null) || package_of=""
    [ -f "$earlier" ] && [ "$package_of" = brindlewick ] ||
      die "$earlier is not a package of Brindlewick (${package_of:-not a .deb}); the repository publishes only its own packages: remove it"
  done
fi
if [ -n "$executable" ]; then
  bundle=$("$(dirname "$0")/package.sh" --layout --executable "$executable" --out "$staging/bundle" |
    tail -n 1)
fi
bundle=$(cd "$bundle" && pwd)
# The executable must be the version it is released as: a shell that thinks
# it is older would offer itself the same update for ever.
[ -x "$bundle/brindlewick" ] || die "$bundle holds no executable brindlewick"
said=$(timeout 30 "$bundle/brindlewick" --version < /dev/null 2>&1) ||
  die "could not read the version of $bundle/brindlewick: ${said:-it ended with an error}"
built_version=$(printf '%s\n' "$said" | sed -n '1s/^Brindlewick \([^ ]*\)$/\1/p')
[ -n "$built_version" ] ||
  die "$bundle/brindlewick --version did not answer \"Brindlewick VERSION\": $said"
[ "$built_version" = "${version#v}" ] ||
  die "the executable is version $built_version, not ${version#v}; build the release's version first"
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

# The file name in the signed comment, percent-encoded.
encoded_name=$(python3 -c 'import sys
name = sys.argv[1].encode("utf-8", "surrogateescape")
print("".join(chr(b) if 0x21 <= b <= 0x7e and b != 0x25 else "%%%02X" % b for b in name))
' "$package_name")
minisign -S -s "$secret_key" -m "$package" -x "$signature" \
  -t "brindlewick ${version#v} ${platform} ${encoded_name}" >/dev/null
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
  "${base_url%/}/$(python3 -c 'import sys, urllib.parse
print(urllib.parse.quote(sys.argv[1].encode("utf-8", "surrogateescape"), safe=""))' "$package_name")" \
  "$(base64 -w0 "$signature")" <<'PY'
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
    said=$(gpg "${gpg_options[@]}" --status-fd 1 --quick-generate-key \
      "Brindlewick apt repository <desktop@brindlewick.example>" ed25519 sign never 2>&1) || true
    apt_key=$(printf '%s\n' "$said" | awk '$1 == "[GNUPG:]" && $2 == "KEY_CREATED" { print $4 }')
    [ -n "$apt_key" ] || die "gpg could not make the apt signing key: $(printf '%s\n' "$said" |
      grep -v '^\[GNUPG:\]' | tr '\n' ' ')"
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
  said=$(cd "$repo" && apt-ftparchive packages . 2>&1 > Packages) ||
    die "apt-ftparchive could not index the packages: $said"
  gzip -9n < "$repo/Packages" > "$repo/Packages.gz"
  index_and_sign "$repo" "$staging/Release"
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
