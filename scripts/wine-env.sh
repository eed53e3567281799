# Sourced by the test scripts: a throw-away Wine64 prefix and, with
# wine_start_display, a private Xvfb display. wine_stop ends both.
#
#   source scripts/wine-env.sh
#   wine_start            # prefix only (console programs)
#   wine_start_display    # prefix and an X display (windowed programs)
#   wine_stop

export WINEDEBUG=-all
# No crash dialog (it would hang the run), no Mono or Gecko prompts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

_wine_xvfb_pid=""
_wine_prefix_made=""

wine_start() {
  [ -n "$_wine_prefix_made" ] && return 0
  WINEPREFIX=$(mktemp -d /tmp/vandrel-wine.XXXXXX)
  export WINEPREFIX
  _wine_prefix_made=$WINEPREFIX
  timeout 120 wine wineboot --init >/dev/null 2>&1
  # Without a window manager, Wine stalls whenever a window closes unless
  # its windows are unmanaged.
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  timeout 60 wineserver -w 2>/dev/null || true
}

wine_start_display() {
  local fifo
  fifo=$(mktemp -u /tmp/vandrel-xvfb.XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  _wine_xvfb_pid=$!
  local display
  read -r -t 30 display <"$fifo" || { echo "Xvfb did not start" >&2; rm -f "$fifo"; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$display"
  wine_start
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && timeout 30 wineserver -k 2>/dev/null || true
  if [ -n "$_wine_xvfb_pid" ]; then
    kill "$_wine_xvfb_pid" 2>/dev/null || true
    wait "$_wine_xvfb_pid" 2>/dev/null || true
    _wine_xvfb_pid=""
  fi
  if [ -n "$_wine_prefix_made" ]; then
    rm -rf "$_wine_prefix_made"
    _wine_prefix_made=""
  fi
}
