#!/usr/bin/env bash
# Makes an update of the shell from a built bundle folder: packs the folder
# into the .tar.gz the updater reads, signs it with minisign (prehashed), and
# writes or updates the feed's static latest.json.
#
#   scripts/release.sh --bundle DIR --version VERSION --secret-key FILE
#                      --base-url URL --out DIR
#                      [--notes TEXT | --notes-file FILE] [--pub-date RFC3339]
#                      [--public-key FILE] [--platform KEY]
#
#   --bundle      the bundle folder (it must hold the .brindlewick-bundle marker)
#   --version     the version offered, a semantic version
#   --secret-key  the minisign secret key; minisign asks for its password
#   --base-url    the https address the package will be served under
#   --out         where the package, its .minisig file and latest.json go
#   --public-key  when given, the signature is checked against it afterwards
#   --platform    the platform key in latest.json (default linux-x86_64)
#   --pub-date    default: now, in UTC
#
# latest.json keeps the other platforms' entries when it already offers this
# version, and starts afresh for a new version.
set -euo pipefail

die() { echo "release: $*" >&2; exit 1; }

bundle= version= secret_key= base_url= out= notes= notes_file= pub_date= public_key=
platform=linux-x86_64
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || die "$1 needs a value"
  case "$1" in
    --bundle) bundle=$2 ;;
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

[ -n "$bundle" ] && [ -n "$version" ] && [ -n "$secret_key" ] && [ -n "$base_url" ] &&
  [ -n "$out" ] || die "--bundle, --version, --secret-key, --base-url and --out are required"
[ -d "$bundle" ] || die "no bundle folder at $bundle"
[ -f "$bundle/.brindlewick-bundle" ] ||
  die "$bundle has no .brindlewick-bundle marker; an installed copy could not update itself"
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

mkdir -p "$out"
bundle=$(cd "$bundle" && pwd)
name=$(basename "$bundle")
package_name="${name}-${version#v}-${platform}.tar.gz"
package="$out/$package_name"
signature="$package.minisig"

# The package holds the bundle folder as its one top-level entry; the
# updater drops that first component, so the folder's name does not matter.
# Its entries belong to root and only their owner may write them, whoever
# made the build folder.
tar czf "$package.tmp" --owner=0 --group=0 --numeric-owner --mode=go-w \
  -C "$(dirname "$bundle")" -- "$name"
mv -f "$package.tmp" "$package"

rm -f "$signature"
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

python3 - "$out/latest.json" "${version#v}" "$notes" "$pub_date" "$platform" \
  "${base_url%/}/$package_name" "$(base64 -w0 "$signature")" <<'PY'
import json, os, sys

path, version, notes, pub_date, platform, url, signature = sys.argv[1:]
manifest = {}
if os.path.exists(path):
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
platforms = manifest.get("platforms", {}) if manifest.get("version") == version else {}
platforms[platform] = {"url": url, "signature": signature}
manifest = {"version": version, "notes": notes, "pub_date": pub_date, "platforms": platforms}
with open(path + ".tmp", "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
os.replace(path + ".tmp", path)
PY

echo "release: $package"
echo "release: $signature"
echo "release: $out/latest.json offers ${version#v} for $platform"
