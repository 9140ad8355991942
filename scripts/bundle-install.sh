#!/bin/sh
# Installs this Brindlewick bundle folder for the current user; no administrator
# is needed, and since the user owns the installed copy, the shell's updater
# replaces it in place without asking for a password.
#
#   ./install.sh              copies this folder to
#                             ${XDG_DATA_HOME:-~/.local/share}/brindlewick/app, links
#                             ~/.local/bin/brindlewick to it, and adds the desktop entry
#                             (the handler of brindlewick: links) and its icons under the
#                             same data folder
#   ./install.sh --uninstall  removes exactly what the install added
#
# The copy is a folder of its own inside brindlewick/, since the web view keeps
# the page's data (its storage, HSTS list) in that folder: an update replaces
# app/ as a whole and leaves the data alone. What the install made (files, and
# the folders that did not exist before) is listed in brindlewick/install.list,
# outside app/ for the same reason.
set -eu

name=brindlewick
app_id=com.brindlewick.desktop
marker=.brindlewick-bundle

die() {
  echo "install: $*" >&2
  exit 1
}

uninstall=false
case "${1:-}" in
  "") ;;
  --uninstall) uninstall=true ;;
  *) die "usage: install.sh [--uninstall]" ;;
esac
[ $# -le 1 ] || die "usage: install.sh [--uninstall]"

newline='
'
case "${HOME:-}" in
  /*) ;;
  *) die "HOME must be an absolute path" ;;
esac
# The base directory specification ignores a relative XDG_DATA_HOME.
data=${XDG_DATA_HOME:-}
case "$data" in
  /*) ;;
  *) data=$HOME/.local/share ;;
esac
case "$HOME$data" in
  *"$newline"*) die "a folder name with a line break is not supported" ;;
esac

folder=$data/$name
target=$folder/app
bin_dir=$HOME/.local/bin
link=$bin_dir/$name
applications=$data/applications
entry=$applications/$app_id.desktop
icons=$data/icons/hicolor
cache=$applications/mimeinfo.cache
record=$folder/install.list

# Whether a recorded path is one this script writes, so that a changed record
# can never make --uninstall remove anything else.
ours() {
  case "$1" in
    "$target" | "$link" | "$entry" | "$cache" | "$record") return 0 ;;
    "$icons"/*/apps/"$app_id".png)
      case "${1#"$icons"/}" in */*/*/*) return 1 ;; esac
      return 0
      ;;
  esac
  return 1
}

refresh_desktop_database() {
  if [ -d "$applications" ] && command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$applications" || true
  fi
}

# Undoes a record ("kind path" lines): the files, links and the installed
# folder first, then the desktop database, then what its update made, and the
# folders last, newest first and only when empty.
undo() {
  printf '%s\n' "$1" | while IFS= read -r line; do
    kind=${line%% *} path=${line#* }
    ours "$path" || continue
    case "$kind" in
      file) rm -f -- "$path" ;;
      link) if [ -L "$path" ]; then rm -f -- "$path"; fi ;;
      tree) if [ -f "$path/$marker" ]; then rm -rf -- "$path"; fi ;;
    esac
  done
  # Only a cache that exists can name a removed entry.
  if [ -e "$cache" ]; then refresh_desktop_database; fi
  printf '%s\n' "$1" | while IFS= read -r line; do
    if [ "${line%% *}" = made ] && ours "${line#* }"; then rm -f -- "${line#* }"; fi
  done
  printf '%s\n' "$1" | sed -n 's/^dir //p' | sed '1!G;h;$!d' | while IFS= read -r path; do
    rmdir -- "$path" 2>/dev/null || true
  done
}

if $uninstall; then
  [ -f "$record" ] || die "no per-user install of Brindlewick here ($record is missing)"
  recorded=$(cat "$record")
  rm -f -- "$record"
  undo "$recorded"
  echo "install: removed the per-user install from $target"
  exit 0
fi

source_dir=$(cd "$(dirname "$0")" && pwd -P)
[ -x "$source_dir/$name" ] && [ -f "$source_dir/share/applications/$app_id.desktop" ] ||
  die "$source_dir is not a Brindlewick bundle folder"

# Everything that would stop the install is checked before anything changes.
if [ -e "$target" ] || [ -L "$target" ]; then
  [ -d "$target" ] && [ ! -L "$target" ] && [ -f "$target/$marker" ] ||
    die "$target exists and is not a Brindlewick install; nothing was changed"
fi
if [ -e "$link" ] || [ -L "$link" ]; then
  [ -L "$link" ] && [ "$(readlink -- "$link")" = "$target/$name" ] ||
    die "$link exists and is not this install's link; nothing was changed"
fi

# A second install keeps the record of the first, so that --uninstall still
# removes the folders the first one made.
done_now=""
kept=""
if [ -f "$record" ]; then
  kept=$(cat "$record")
fi
note() {
  done_now="$done_now$1 $2$newline"
}
failed() {
  status=$?
  if [ "$status" -ne 0 ]; then
    [ -z "${staging:-}" ] || rm -rf -- "$staging"
    undo "$done_now"
    echo "install: failed; nothing was changed" >&2
  fi
  exit "$status"
}
trap failed EXIT
trap 'exit 1' HUP INT TERM

# Makes a folder and its missing parents, noting each one it made.
make_dirs() {
  [ -d "$1" ] && return 0
  make_dirs "$(dirname -- "$1")"
  mkdir -- "$1"
  note dir "$1"
}

umask 022
make_dirs "$folder"
if [ "$source_dir" != "$(cd "$target" 2>/dev/null && pwd -P || true)" ]; then
  staging=$(mktemp -d "$folder/.install.XXXXXX")
  cp -R -- "$source_dir/." "$staging/"
  : > "$staging/$marker"
  chmod -R go-w -- "$staging"
  chmod 0755 -- "$staging"
  if [ -d "$target" ]; then
    mv -- "$target" "$staging.old"
    mv -- "$staging" "$target" || {
      mv -- "$staging.old" "$target"
      false
    }
    rm -rf -- "$staging.old"
  else
    mv -- "$staging" "$target"
    note tree "$target"
  fi
  staging=""
fi

make_dirs "$bin_dir"
[ -L "$link" ] || ln -s -- "$target/$name" "$link"
note link "$link"

# The entry runs the installed executable by its full path, quoted as the
# desktop entry specification asks: the quoting's escapes, then the key's own
# (every backslash doubled), and % doubled.
quoted=$(printf '%s' "$target/$name" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
make_dirs "$applications"
note file "$entry"
EXEC_LINE="Exec=\"$quoted\" %u" awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
  "$source_dir/share/applications/$app_id.desktop" > "$entry.tmp"
chmod 0644 "$entry.tmp"
mv -f -- "$entry.tmp" "$entry"

for icon in "$source_dir"/share/icons/hicolor/*/apps/"$app_id".png; do
  [ -f "$icon" ] || continue
  size=$(basename -- "$(dirname -- "$(dirname -- "$icon")")")
  make_dirs "$icons/$size/apps"
  note file "$icons/$size/apps/$app_id.png"
  cp -- "$icon" "$icons/$size/apps/$app_id.png"
done

[ -e "$cache" ] || cache_is_new=true
refresh_desktop_database
if [ "${cache_is_new:-false}" = true ] && [ -e "$cache" ]; then
  note made "$cache"
fi

printf '%s' "$kept${kept:+$newline}$done_now" | awk 'NF && !seen[$0]++' > "$record.tmp"
mv -f -- "$record.tmp" "$record"
trap - EXIT
echo "install: Brindlewick is installed in $target"
echo "install: run it as $link or from the desktop's menu; remove it with $target/install.sh --uninstall"
