# Sourced by the scripts of the Wine tests: the prefix of this test run and a quiet Wine.
# usage: . wine_env.sh PREFIX
export WINEPREFIX="$1"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A Unix path as Wine's Z: drive shows it.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
