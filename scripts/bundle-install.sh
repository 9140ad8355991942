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
kept=""
if [ -f "$record" ]; then
  kept=$(cat "$record")
fi
# The entry and icons are written only where nothing is, or where an earlier
# install recorded writing them: a file of the user's own of that name is
# never overwritten (nor, then, removed by --uninstall).
recorded() {
  printf '%s\n' "$kept" | grep -Fxq -- "file $1"
}
icon_paths=""
for icon in "$source_dir"/share/icons/hicolor/*/apps/"$app_id".png; do
  [ -f "$icon" ] || continue
  size=$(basename -- "$(dirname -- "$(dirname -- "$icon")")")
  icon_paths="$icon_paths$size$newline"
done
not_ours() {
  { [ -e "$1" ] || [ -L "$1" ]; } && ! recorded "$1"
}
refuse_foreign() {
  die "$1 exists and is not this install's: move it away, then run install.sh again; nothing was changed"
}
if not_ours "$entry"; then refuse_foreign "$entry"; fi
for size in $icon_paths; do
  if not_ours "$icons/$size/apps/$app_id.png"; then refuse_foreign "$icons/$size/apps/$app_id.png"; fi
done

# The entry runs the installed executable by its full path, quoted as the
# desktop entry specification asks: the quoting's escapes, then the key's own
# (every backslash doubled), and % doubled. GIO checks that the program named
# first in Exec exists without undoing the %% first, so a path holding % is
# run through env(1), which then gets the path as an argument.
quoted=$(printf '%s' "$target/$name" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
case "$target" in
  *%*) exec_line="Exec=/usr/bin/env \"$quoted\" %u" ;;
  *) exec_line="Exec=\"$quoted\" %u" ;;
esac

# The install is a list of steps, each noted in a journal before it is taken,
# so that a failure at any point undoes all of them: the previous state
# (files, link, entry, icons, the installed folder, install.list) comes back.
done_now=""
note() {
  done_now="$done_now$1 $2$newline"
}
journal=""
step=""
# Takes a step: "kind path [saved copy]"; the journal is undone newest first.
log_step() {
  journal="$1$newline$journal"
}
undo_journal() {
  printf '%s' "$journal" | while IFS= read -r line; do
    [ -n "$line" ] || continue
    kind=${line%% *} rest=${line#* }
    case "$kind" in
      restore) saved=${rest%% *} path=${rest#* }
               mv -f -- "$staging/saved/$saved" "$path" || exit 1 ;;
      remove) rm -f -- "$rest" || exit 1 ;;
      dir) rmdir -- "$rest" 2>/dev/null || true ;;
      tree) rm -rf -- "$rest" || exit 1 ;;
      app_back) { rm -rf -- "$target" && mv -- "$staging/app.old" "$target"; } || exit 1 ;;
    esac
  done
}
failed() {
  status=$?
  if [ "$status" -ne 0 ]; then
    set +e
    trap '' HUP INT TERM
    if undo_journal; then
      [ -z "${staging:-}" ] || rm -rf -- "$staging"
      refresh_desktop_database
      if [ -n "$kept" ]; then
        echo "install: failed while $step; the previous install is as it was" >&2
      else
        echo "install: failed while $step; nothing was changed" >&2
      fi
    else
      echo "install: failed while $step, and putting the previous state back failed too;" \
        "what was replaced is kept in ${staging:-the install folder}" >&2
    fi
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
  log_step "dir $1"
  note dir "$1"
}

# Writes `path` from the file `from`; a file already there is kept aside
# until the install has succeeded.
saved_count=0
put_file() {
  if [ -e "$2" ] || [ -L "$2" ]; then
    saved_count=$((saved_count + 1))
    mv -f -- "$2" "$staging/saved/$saved_count"
    log_step "restore $saved_count $2"
  else
    log_step "remove $2"
  fi
  cp -- "$1" "$2"
  chmod 0644 -- "$2"
}

umask 022
step="making $folder"
make_dirs "$folder"
staging=$(mktemp -d "$folder/.install.XXXXXX")
log_step "tree $staging"
mkdir -- "$staging/saved"

step="checking the desktop entry"
mkdir -- "$staging/entry"
EXEC_LINE=$exec_line awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
  "$source_dir/share/applications/$app_id.desktop" > "$staging/entry/$app_id.desktop"
if command -v desktop-file-validate >/dev/null 2>&1; then
  problems=$(desktop-file-validate "$staging/entry/$app_id.desktop" 2>&1) || {
    echo "install: the desktop entry is not valid: $problems" >&2
    false
  }
fi

reinstall_from_target=false
if [ "$source_dir" = "$(cd "$target" 2>/dev/null && pwd -P || true)" ]; then
  reinstall_from_target=true
else
  step="copying $source_dir"
  mkdir -- "$staging/app"
  cp -R -- "$source_dir/." "$staging/app/"
  : > "$staging/app/$marker"
  chmod -R go-w -- "$staging/app"
  chmod 0755 -- "$staging/app"
fi

step="linking $link"
make_dirs "$bin_dir"
if [ ! -L "$link" ]; then
  log_step "remove $link"
  ln -s -- "$target/$name" "$link"
fi
note link "$link"

step="writing $entry"
make_dirs "$applications"
note file "$entry"
put_file "$staging/entry/$app_id.desktop" "$entry"

for size in $icon_paths; do
  step="writing the $size icon"
  make_dirs "$icons/$size/apps"
  note file "$icons/$size/apps/$app_id.png"
  put_file "$source_dir/share/icons/hicolor/$size/apps/$app_id.png" "$icons/$size/apps/$app_id.png"
done

# The installed folder changes last of the files, so that any failure before
# leaves the previous version in place untouched.
if ! $reinstall_from_target; then
  step="putting the new version in $target"
  if [ -d "$target" ]; then
    mv -- "$target" "$staging/app.old"
    log_step "app_back $target"
    mv -- "$staging/app" "$target"
  else
    log_step "tree $target"
    mv -- "$staging/app" "$target"
    note tree "$target"
  fi
fi

step="updating the desktop database"
[ -e "$cache" ] || cache_is_new=true
refresh_desktop_database
if [ "${cache_is_new:-false}" = true ] && [ -e "$cache" ]; then
  log_step "remove $cache"
  note made "$cache"
fi

# GIO, which desktops and gtk-launch use, must be able to load the entry.
if command -v gio >/dev/null 2>&1; then
  step="checking that GIO loads $entry"
  mkdir -- "$staging/none"
  XDG_DATA_HOME=$data XDG_DATA_DIRS=$staging/none gio mime x-scheme-handler/brindlewick 2>/dev/null |
    grep -Fq -- "$app_id.desktop" || {
    echo "install: GIO cannot load $entry" >&2
    false
  }
fi

step="writing $record"
if [ -e "$record" ]; then
  saved_count=$((saved_count + 1))
  cp -p -- "$record" "$staging/saved/$saved_count"
  log_step "restore $saved_count $record"
else
  log_step "remove $record"
fi
printf '%s' "$kept${kept:+$newline}$done_now" | awk 'NF && !seen[$0]++' > "$record.tmp"
mv -f -- "$record.tmp" "$record"
trap - EXIT
rm -rf -- "$staging"
echo "install: Brindlewick is installed in $target"
echo "install: run it as $link or from the desktop's menu; remove it with $target/install.sh --uninstall"
