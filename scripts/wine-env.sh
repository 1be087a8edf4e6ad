# Sourced by wine-run and wine-session: this checkout's own Wine prefix and its server.
#
# Every user of the prefix holds a shared lock. The first one starts the server and the last one to
# leave stops it, so programs start quickly inside a session and nothing outlives it.

wine_home=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)/build/wine
wine_installed=/usr/lib/wine
wine_libraries=/usr/lib/i386-linux-gnu/wine
wine_server=$wine_installed/wineserver64

export WINEPREFIX=$wine_home/prefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
# Without the debugger a crash ends the process with a failing exit code.
export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe,winedbg.exe='
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
ulimit -c 0

if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  wine_emulated=false
  wine=("$wine_installed/wine")
else
  wine_emulated=true
  wine=(env WINELOADERNOEXEC=1 qemu-i386 "$wine_home/mirror$wine_installed/wine")
fi

# Wine starts its children through the loader that it finds relative to its ntdll.so. In this
# mirror of its folders, that loader is started through the emulator.
wine_make_mirror() {
  local mirror=$wine_home/mirror entry
  [[ ! $mirror/ready -nt /var/lib/dpkg/status ]] || return 0
  rm -rf "$mirror"
  mkdir -p "$mirror$wine_installed" "$mirror$wine_libraries/i386-unix" "$mirror/usr/share"
  ln -s /usr/share/wine "$mirror/usr/share/wine"
  ln -s "$wine_libraries/i386-windows" "$mirror$wine_libraries/"
  for entry in "$wine_libraries"/i386-unix/*; do ln -s "$entry" "$mirror$entry"; done
  cp --remove-destination "$wine_libraries/i386-unix/ntdll.so" "$mirror$wine_libraries/i386-unix/"
  cp "$wine_installed/wine" "$mirror$wine_installed/"
  ln -s "$wine_server" "$mirror$wine_installed/wineserver"
  printf '#!/bin/sh\nexec qemu-i386 "$@"\n' >"$mirror$wine_installed/wine-preloader"
  chmod +x "$mirror$wine_installed/wine-preloader"
  touch "$mirror/ready"
}

# What runs here destroys data, so no drive, port or profile folder may lead out of the prefix.
wine_cut_links() {
  local link
  while IFS= read -r -d '' link; do
    [[ $(realpath -m "$link") != "$WINEPREFIX"/* ]] || continue
    rm "$link"
    [[ $link == "$WINEPREFIX"/dosdevices/* ]] || mkdir "$link"
  done < <(find "$WINEPREFIX" -type l -print0)
}

wine_stop() {
  "$wine_server" -k 2>/dev/null || true
  "$wine_server" -w
}

wine_start() {
  if $wine_emulated; then wine_make_mirror; fi
  [[ ! -d $WINEPREFIX ]] || wine_stop
  [[ -e $WINEPREFIX/ready ]] || rm -rf "$WINEPREFIX"
  rm -rf "$WINEPREFIX/drive_c/run"
  mkdir -p "$WINEPREFIX"
  if ! { "$wine_server" -p && "${wine[@]}" wineboot; } </dev/null >"$wine_home/boot.log" 2>&1; then
    cat "$wine_home/boot.log" >&2
    return 1
  fi
  wine_cut_links
  touch "$WINEPREFIX/ready"
}

wine_leave() {
  flock 8
  flock -u 9
  if flock -n -x 9; then wine_stop; fi
}

wine_enter() {
  mkdir -p "$wine_home"
  exec 8>"$wine_home/turn.lock" 9>"$wine_home/users.lock"
  trap wine_leave EXIT
  flock 8
  if flock -n -x 9; then wine_start 8>&- 9>&-; fi
  flock -s 9
  flock -u 8
}
