# Sourced by the scripts of the Wine tests: the prefix of this test run and a quiet Wine.
# usage: . wine_env.sh PREFIX
export WINEPREFIX="$1"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A Unix path as Wine's Z: drive shows it.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# Makes the prefix afresh and registers the host's type library in it, as the host's installer
# does before any add-in is installed. usage: fresh_prefix HOST
fresh_prefix() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  xvfb-run -a wineboot -i
  # The virtual X server has no window manager; unmanaged windows close without waiting for one.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
  wine "$1" --register-host-library
}
