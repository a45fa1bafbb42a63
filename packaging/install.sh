#!/usr/bin/env bash
# Installs the built module, the daemon, the trace printer and the ini file the way Debian's PHP
# extensions are installed, or takes back exactly what an install put.
#
#   packaging/install.sh install   BUILD_DIR
#   packaging/install.sh uninstall
#
# Where (environment, each with a default): DESTDIR (staging root, empty), PREFIX (/usr/local: the
# programs go to PREFIX/bin), PHP_CONFIG (php-config), EXTENSION_DIR (php-config --extension-dir),
# PHP_MODS_DIR (/etc/php/MAJOR.MINOR/mods-available), CACHE_DIR (the default pallix.cache_dir),
# WEB_USER (www-data: owner of the cache directory).
#
# The install writes a manifest of every file and directory it created to
# PREFIX/share/pallix/install-manifest; the uninstall removes those, and directories only when they
# are empty, so a directory that already existed or that someone else filled stays. A cache
# directory that the install created loses the extension's cache file and lock with it, and what
# phpenmod/phpdismod recorded for the module goes too.
set -euo pipefail

action=${1:-}
destdir=${DESTDIR:-}
prefix=${PREFIX:-/usr/local}
php_config=${PHP_CONFIG:-php-config}
if [ -z "${EXTENSION_DIR:-}" ] || [ -z "${PHP_MODS_DIR:-}" ]; then
  command -v "$php_config" >/dev/null || { echo "install.sh: $php_config not found (set PHP_CONFIG)" >&2; exit 1; }
fi
extension_dir=${EXTENSION_DIR:-$("$php_config" --extension-dir)}
php_version=$("$php_config" --version 2>/dev/null | cut -d. -f1-2 || true)
php_mods_dir=${PHP_MODS_DIR:-/etc/php/$php_version/mods-available}
cache_dir=${CACHE_DIR:-/opt/norv/norvphp/var/cache}
web_user=${WEB_USER:-www-data}
manifest_rel=$prefix/share/pallix/install-manifest
manifest=$destdir$manifest_rel

entries=()

# Creates each missing directory of a path, recording it (outermost first) for the manifest.
make_dirs() {
  local dir=$1 missing=()
  while [ ! -d "$dir" ]; do
    missing=("$dir" ${missing[@]+"${missing[@]}"})
    dir=$(dirname "$dir")
  done
  for dir in ${missing[@]+"${missing[@]}"}; do
    mkdir -m 0755 "$dir"
    entries+=("d ${dir#"$destdir"}")
  done
}

# Copies a file with the given mode, recording it for the manifest.
put() {
  local from=$1 to=$2 mode=$3
  make_dirs "$(dirname "$destdir$to")"
  install -m "$mode" "$from" "$destdir$to"
  entries+=("f $to")
}

# The shared configuration cache: writable by the web server's user alone (the extension refuses a
# cache that others can write). One that exists already is the operator's and is left as it is.
make_cache_dir() {
  local dir=$destdir$cache_dir
  if [ -d "$dir" ]; then
    echo "install.sh: $cache_dir exists: left as it is"
    return
  fi
  make_dirs "$dir"
  # What the extension writes there goes with the directory.
  entries+=("c $cache_dir")
  chmod 0755 "$dir"
  if [ "$(id -u)" -ne 0 ]; then
    echo "install.sh: not root: $cache_dir is owned by $(id -un), not $web_user" >&2
  elif id "$web_user" >/dev/null 2>&1; then
    chown "$web_user:" "$dir"
  else
    echo "install.sh: user $web_user does not exist: $cache_dir is owned by root (set WEB_USER)" >&2
  fi
}

do_install() {
  local build=${1:?build directory}
  for f in pallix.so pallix-devd pallix-trace; do
    [ -f "$build/$f" ] || { echo "install.sh: $build/$f is missing: build first (make)" >&2; exit 1; }
  done
  # An install over an install: the old one's files go first, its enablement stays.
  if [ -e "$manifest" ]; then remove_manifest; fi
  put "$build/pallix.so" "$extension_dir/pallix.so" 0644
  put "$build/pallix-devd" "$prefix/bin/pallix-devd" 0755
  put "$build/pallix-trace" "$prefix/bin/pallix-trace" 0755
  put "$(dirname "$0")/pallix.ini" "$php_mods_dir/pallix.ini" 0644

  make_cache_dir

  # The manifest lists itself, so that the uninstall removes it with the rest.
  make_dirs "$(dirname "$manifest")"
  entries+=("f $manifest_rel")
  printf '%s\n' "${entries[@]}" >"$manifest"
  echo "installed: $extension_dir/pallix.so, $php_mods_dir/pallix.ini, $prefix/bin/pallix-devd, $prefix/bin/pallix-trace, $cache_dir${destdir:+ (under $destdir)}"
  echo "enable it with: phpenmod pallix"
}

# What phpenmod and phpdismod left for the module: the links in each SAPI's conf.d to our ini file,
# and their record of the admin's choice. Without them nothing of the module stays behind.
forget_enablement() {
  local link
  for link in "$destdir$(dirname "$php_mods_dir")"/*/conf.d/*-pallix.ini; do
    if [ -L "$link" ] && [ "$(readlink "$link")" = "$php_mods_dir/pallix.ini" ]; then rm -f "$link"; fi
  done
  if [ -n "$php_version" ]; then
    rm -f "$destdir/var/lib/php/modules/$php_version"/*/{enabled,disabled}_by_{admin,maint}/pallix
  fi
}

# Removes every file the manifest lists, then its directories that are empty, innermost first.
remove_manifest() {
  local kind path line i
  # Files first, then directories innermost first.
  local lines
  mapfile -t lines <"$manifest"
  for line in "${lines[@]}"; do
    read -r kind path <<<"$line"
    case $kind in
      f) rm -f "$destdir$path" ;;
      c) rm -f "$destdir$path"/.pallix_config_cache* ;;
    esac
  done
  for ((i = ${#lines[@]} - 1; i >= 0; i--)); do
    read -r kind path <<<"${lines[i]}"
    if [ "$kind" = d ]; then rmdir "$destdir$path" 2>/dev/null || true; fi
  done
}

do_uninstall() {
  [ -f "$manifest" ] || { echo "install.sh: nothing to uninstall ($manifest not found)"; return 0; }
  remove_manifest
  forget_enablement
  echo "uninstalled what $manifest_rel listed${destdir:+ (under $destdir)}"
}

case $action in
  install) do_install "${2:-}" ;;
  uninstall) do_uninstall ;;
  *) echo "usage: $0 install BUILD_DIR | uninstall" >&2; exit 2 ;;
esac
