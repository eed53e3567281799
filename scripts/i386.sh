# Sourced by install-deps.sh and wine-env.sh: how this machine runs 32-bit
# (i386) code, which the i686 programs need under 32-bit Wine.
#
# Some kernels execute i386 code themselves; others refuse it ("Exec format
# error"). There, qemu-i386 (user-mode emulation, qemu 10 or newer: older
# ones cannot start Wine) registered in binfmt_misc stands in, for every
# 32-bit process at once; the 64-bit half of Wine stays native.
# VANDREL_I386_EMULATION=1 forces the emulated route where the kernel could
# run the code itself, so that both routes can be tried on one machine.
#
#   i386_runs_natively    succeeds when the kernel executes i386 code
#   i386_emulator         prints the path of a usable qemu-i386, or fails
#   i386_start            picks the route, registers the emulator if needed,
#                         and exports VANDREL_I386_ROUTE (native or emulated)
#   i386_stop             undoes what i386_start registered

_i386_binfmt=/proc/sys/fs/binfmt_misc
_i386_handler=vandrel-i386
_i386_loader=/lib/ld-linux.so.2
# The ELF header of an i386 executable or shared object, as qemu registers it.
_i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
_i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# The same bytes as binfmt_misc shows them.
_i386_magic_hex=$(printf "$_i386_magic" | od -An -tx1 | tr -d ' \n')
_i386_registered=""

_i386_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

_i386_write() {  # _i386_write TEXT FILE
  printf '%s' "$1" | _i386_sudo tee "$2" >/dev/null
}

# The handlers of binfmt_misc that claim i386 programs and are switched on.
_i386_handlers() {
  local entry
  for entry in "$_i386_binfmt"/*; do
    case "${entry##*/}" in register | status) continue ;; esac
    [ -f "$entry" ] && grep -qx enabled "$entry" && grep -q "^magic $_i386_magic_hex" "$entry" &&
      echo "$entry"
  done
}

i386_runs_natively() {
  [ -x "$_i386_loader" ] || return 1
  # A registered handler takes precedence over the kernel's own loader, so
  # any that claim i386 programs are switched off for the one trial.
  local handlers=() entry status
  mapfile -t handlers < <(_i386_handlers 2>/dev/null)
  for entry in "${handlers[@]}"; do _i386_write 0 "$entry"; done
  "$_i386_loader" --version >/dev/null 2>&1
  status=$?
  for entry in "${handlers[@]}"; do _i386_write 1 "$entry"; done
  return $status
}

i386_emulator() {
  local path version
  for path in /usr/bin/qemu-i386 /usr/bin/qemu-i386-static; do
    [ -x "$path" ] || continue
    version=$("$path" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p')
    [ -n "$version" ] && [ "$version" -ge 10 ] && { echo "$path"; return 0; }
  done
  return 1
}

i386_start() {
  if [ -n "${VANDREL_I386_ROUTE:-}" ]; then
    return 0  # chosen by the script that started this one
  fi
  if [ "${VANDREL_I386_EMULATION:-0}" != 1 ] && i386_runs_natively; then
    export VANDREL_I386_ROUTE=native
    echo "i686: the kernel executes 32-bit code natively"
    return 0
  fi
  local emulator why
  if [ "${VANDREL_I386_EMULATION:-0}" = 1 ]; then
    why="VANDREL_I386_EMULATION=1 forces emulation"
  else
    why="the kernel does not execute 32-bit code"
  fi
  emulator=$(i386_emulator) || {
    echo "i686: $why, and no qemu-i386 of version 10 or newer is installed (scripts/install-deps.sh installs it)" >&2
    return 1
  }
  if [ ! -e "$_i386_binfmt/register" ]; then
    _i386_sudo mount -t binfmt_misc binfmt_misc "$_i386_binfmt" 2>/dev/null || {
      echo "i686: $why, and binfmt_misc cannot be mounted to register qemu-i386" >&2
      return 1
    }
  fi
  # A handler left by a run that was killed is taken over and removed too.
  if [ -e "$_i386_binfmt/$_i386_handler" ]; then
    _i386_write -1 "$_i386_binfmt/$_i386_handler"
  fi
  # F: the interpreter is opened now, so it serves every process, in every
  # mount namespace, and Wine's own child processes.
  _i386_write ":$_i386_handler:M::$_i386_magic:$_i386_mask:$emulator:F" "$_i386_binfmt/register" || {
    echo "i686: $why, and qemu-i386 could not be registered in binfmt_misc" >&2
    return 1
  }
  _i386_registered=1
  export VANDREL_I386_ROUTE=emulated
  echo "i686: $why; 32-bit programs run through $emulator ($("$emulator" --version | head -1 |
    sed 's/^qemu-i386 version //')), user-mode emulation: slow, and its times mean nothing"
}

i386_stop() {
  if [ -n "$_i386_registered" ]; then
    [ -e "$_i386_binfmt/$_i386_handler" ] && _i386_write -1 "$_i386_binfmt/$_i386_handler"
    _i386_registered=""
    unset VANDREL_I386_ROUTE
  fi
}
