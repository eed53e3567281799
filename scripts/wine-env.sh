# shellcheck shell=bash
# Sourced by the scripts that run Windows programs: a throw-away Wine prefix
# (64-bit, with the 32-bit half beside it), the route by which this machine
# runs 32-bit code (scripts/i386.sh), a private Xvfb display where asked, a
# temporary folder, and the watcher that takes the screenshots the
# end-to-end driver asks for. wine_stop ends and removes all of them.
#
#   source scripts/wine-env.sh
#   wine_start                  # prefix only (console programs)
#   wine_start_display          # prefix and an X display (windowed programs)
#   wine_i686_ready             # fails, saying why, where 32-bit code cannot run
#   wine_loader PRESET          # prints what starts the win32 or win64 build's programs
#   wine_path PATH              # prints PATH's Windows form
#   wine_temp_dir NAME          # sets wine_dir to a fresh folder, removed at the end
#   wine_watch_screenshots SHOTS OUT   # SHOTS/NAME.request -> OUT/NAME.png, then NAME.done
#   wine_stop

# shellcheck source=scripts/i386.sh
source "$(dirname "${BASH_SOURCE[0]}")/i386.sh"

export WINEDEBUG=-all
# No crash dialog (it would hang the run), no Mono or Gecko prompts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

# Debian's `wine` starts every program through the 32-bit loader once wine32
# is installed, so it fails wherever 32-bit code cannot run. 64-bit programs,
# and the prefix where there is no 32-bit route, go through the 64-bit loader
# itself, so that the x86_64 build runs on any machine.
_wine64=/usr/lib/wine/wine64
[ -x "$_wine64" ] || _wine64=$(command -v wine64 || echo wine)

_wine_xvfb_pid=""
_wine_prefix_made=""
_wine_watcher=""
_wine_dirs=()
_wine_i386_error=""
_wine_boot_status=0

# Runs one step of preparing the prefix for at most SECONDS; fails, saying
# which step and how, where it does not succeed.
_wine_prepare() {  # _wine_prepare SECONDS WHAT COMMAND...
  local seconds=$1 what=$2 status=0
  shift 2
  timeout "$seconds" "$@" >/dev/null 2>&1 || status=$?
  [ $status -eq 0 ] && return 0
  if [ $status -eq 124 ]; then
    echo "wine: $what did not finish in $seconds s" >&2
  else
    echo "wine: $what failed (exit $status)" >&2
  fi
  return 1
}

# Fails, saying why, when the prefix could not be prepared; later calls give
# the same answer.
wine_start() {
  [ -n "$_wine_prefix_made" ] && return "$_wine_boot_status"
  # The prefix's 32-bit half is set up by 32-bit processes, so the route for
  # them comes first. Without one, only the i686 runs fail (wine_i686_ready,
  # which then tells why); i386_start's warnings, where it succeeds, are
  # shown at once.
  local errors boot=wine
  errors=$(mktemp /tmp/vandrel-i386.XXXXXX)
  if i386_start 2>"$errors"; then
    cat "$errors" >&2
  else
    _wine_i386_error=$(cat "$errors")
  fi
  rm -f "$errors"
  WINEPREFIX=$(mktemp -d /tmp/vandrel-wine.XXXXXX)
  export WINEPREFIX
  _wine_prefix_made=$WINEPREFIX
  [ -n "${VANDREL_I386_ROUTE:-}" ] || boot=$_wine64
  # Under Xvfb there is no window manager, and there Wine stalls for about
  # two seconds whenever a window closes unless its windows are unmanaged.
  if ! _wine_prepare 300 "preparing the prefix (wineboot --init)" "$boot" wineboot --init ||
    ! _wine_prepare 60 "making the prefix's windows unmanaged (reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N, without which Wine stalls whenever a window closes)" \
      "$boot" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f; then
    _wine_boot_status=1
    return 1
  fi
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

wine_i686_ready() {
  [ -n "${VANDREL_I386_ROUTE:-}" ] && return 0
  echo "${_wine_i386_error:-i686: 32-bit code cannot run here}" >&2
  echo "i686: the 32-bit programs cannot be run on this machine" >&2
  return 1
}

wine_loader() {
  if [ "$1" = win64 ]; then echo "$_wine64"; else echo wine; fi
}

wine_path() {
  "$_wine64" winepath -w "$1" 2>/dev/null
}

wine_temp_dir() {
  wine_dir=$(mktemp -d "/tmp/vandrel-$1.XXXXXX")
  _wine_dirs+=("$wine_dir")
}

wine_watch_screenshots() {
  local shots=$1 out=$2
  mkdir -p "$shots" "$out"
  (
    while :; do
      for request in "$shots"/*.request; do
        [ -e "$request" ] || continue
        name=$(basename "$request" .request)
        crop=$(cat "$request")
        timeout 20 import -window root ${crop:+-crop "$crop" +repage} "$out/$name.png" 2>/dev/null || true
        rm -f "$request"
        : >"$shots/$name.done"
      done
      sleep 0.2
    done
  ) &
  _wine_watcher=$!
}

wine_stop() {
  if [ -n "$_wine_watcher" ]; then
    kill "$_wine_watcher" 2>/dev/null || true
    wait "$_wine_watcher" 2>/dev/null || true
    _wine_watcher=""
  fi
  # Only the wineserver of the prefix made here: WINEPREFIX may still name
  # the user's own prefix when a script stops before wine_start.
  if [ -n "$_wine_prefix_made" ]; then
    WINEPREFIX=$_wine_prefix_made timeout 30 wineserver -k 2>/dev/null || true
  fi
  if [ -n "$_wine_xvfb_pid" ]; then
    kill "$_wine_xvfb_pid" 2>/dev/null || true
    wait "$_wine_xvfb_pid" 2>/dev/null || true
    _wine_xvfb_pid=""
  fi
  if [ -n "$_wine_prefix_made" ]; then
    rm -rf "$_wine_prefix_made"
    _wine_prefix_made=""
  fi
  [ ${#_wine_dirs[@]} -gt 0 ] && rm -rf "${_wine_dirs[@]}"
  _wine_dirs=()
  i386_stop
}
