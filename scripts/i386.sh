# shellcheck shell=bash
# Sourced by install-deps.sh, wine-env.sh and test.sh: how this machine runs
# 32-bit (i386) code, which the i686 programs need under 32-bit Wine, and the
# one helper that runs a command as root.
#
# Some kernels execute i386 code themselves; others refuse it ("Exec format
# error"). Where a binfmt_misc handler that is not vandrel's (Debian's
# qemu-user-binfmt, for example) takes i386 programs, that is the user's
# set-up and it is used as it is. Otherwise, where the kernel refuses them or
# another vandrel run's handler takes them, qemu-i386 (user-mode emulation,
# qemu 10 or newer: older ones cannot start Wine) is registered in binfmt_misc
# for the length of the run, under a name of the run's own, and stands in for
# every 32-bit process started meanwhile, the run's or not; the 64-bit half
# of Wine stays native. VANDREL_I386_EMULATION=1 forces that route whatever
# the kernel or the other handlers would do, so that both routes can be tried
# on one machine.
#
# Finding the route (i386_decide) changes nothing: no handler is switched off,
# on or removed, and nothing is mounted. Only i386_start changes binfmt_misc:
# it removes the handlers that vandrel runs killed before their end left
# behind, where it can prove that their run has ended (_i386_stale), and it
# registers this run's (mounting binfmt_misc where it is not mounted);
# i386_stop removes that handler again, and unmounts binfmt_misc where a
# vandrel run mounted it and no handler is left. Runs at the same time each
# keep a handler of their own, so none removes another's, and those of one
# PID namespace change binfmt_misc under a common lock.
#
#   as_root COMMAND...   runs COMMAND as root: itself when root, else through sudo
#   i386_decide          sets i386_route, i386_why and i386_handler, changing nothing:
#                          native   the kernel executes i386 programs
#                          handler  a handler set up outside vandrel takes them
#                                   (i386_handler names it)
#                          emulate  this run has to register qemu-i386
#   i386_emulator        prints the path of a usable qemu-i386, or fails
#   i386_start           removes the handlers of ended runs, picks the route,
#                        registers the emulator if needed, and exports
#                        VANDREL_I386_ROUTE (native, handler or emulated) and
#                        VANDREL_I386_RUNNER (what runs i386 code when the
#                        kernel does not)
#   i386_stop            removes the handler that i386_start registered, and
#                        unmounts binfmt_misc where a vandrel run mounted it
#                        and no handler is left

_i386_binfmt=/proc/sys/fs/binfmt_misc
# This run's handler is vandrel-i386-NS-PID: PID is the script's shell and NS
# its PID namespace (the inode that /proc/self/ns/pid names; 0 where it cannot
# be read), so that runs in different PID namespaces, such as containers that
# share the kernel's binfmt_misc, never take the same name, and a run can tell
# the handlers whose owner it can see.
_i386_prefix=vandrel-i386
_i386_pid_ns=$(readlink /proc/self/ns/pid 2>/dev/null)
_i386_pid_ns=${_i386_pid_ns//[!0-9]/}
_i386_handler=$_i386_prefix-${_i386_pid_ns:-0}-$$
# The source named when mounting binfmt_misc, so that a later run can tell
# that vandrel mounted it (and may unmount it once it is empty again).
_i386_mount_source=vandrel-i386
_i386_loader=/lib/ld-linux.so.2
# The ELF header of an i386 executable or shared object, as qemu registers it.
_i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
_i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
_i386_registered=""

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "$1 needs root, and there is no sudo to ask for it" >&2
    return 1
  fi
}

_i386_write() {  # _i386_write TEXT FILE
  printf '%s' "$1" | as_root tee "$2" >/dev/null
}

# Runs "$@" holding a lock shared by the vandrel runs that see the same /proc,
# so that their mounting, registering, removing and unmounting do not
# interleave. The lock is taken on /proc/sys/fs, the folder above
# binfmt_misc's mount point: no one has to create it and nothing is left
# behind. A run under another /proc (another PID namespace's, a chroot's)
# takes another lock, and that is safe: no two runs take the same handler
# name, a handler is removed by its own run or, once that has ended, by the
# runs of its PID namespace (where two try, the second finds it gone), and
# each run mounts and unmounts the binfmt_misc under its own /proc.
_i386_locked() {
  local lock status=0
  exec {lock}</proc/sys/fs || return 1
  if ! flock -w 120 "$lock"; then
    exec {lock}<&-
    echo "i686: another vandrel run has held the binfmt_misc lock for two minutes" >&2
    return 1
  fi
  "$@" || status=$?
  exec {lock}<&-
  return $status
}

# How an i386 program runs when it is executed now. The i386 loader is
# started on a FIFO that this shell holds open, so that it waits on its first
# read; the process is then looked at from outside: where its executable is
# the loader itself, the kernel ran it; where it is another program, a
# binfmt_misc handler took it. Nothing is changed to find out, so the answer
# is sound for any user and whatever handlers are registered. Sets
# _i386_probed to native, handler (_i386_probed_by: the interpreter's path)
# or none (the program did not start).
_i386_probe() {
  _i386_probed=none
  _i386_probed_by=""
  [ -x "$_i386_loader" ] || return 0
  local folder fifo holder pid deadline fd
  folder=$(mktemp -d /tmp/vandrel-i386-probe.XXXXXX) || return 0
  fifo=$folder/fifo
  mkfifo "$fifo"
  # Open for reading and writing, the FIFO lets the loader's open through
  # at once and keeps its read waiting until this end is closed.
  exec {holder}<>"$fifo"
  "$_i386_loader" "$fifo" </dev/null >/dev/null 2>&1 {holder}>&- &
  pid=$!
  deadline=$((SECONDS + 30))
  while [ -e "/proc/$pid/exe" ] && [ $SECONDS -lt $deadline ]; do
    for fd in "/proc/$pid/fd"/*; do
      # Until it executes the loader, the child still holds this shell's end.
      { [ "${fd##*/}" != "$holder" ] && [ "$fd" -ef "$fifo" ]; } || continue
      if [ "/proc/$pid/exe" -ef "$_i386_loader" ]; then
        _i386_probed=native
      else
        _i386_probed=handler
        _i386_probed_by=$(readlink "/proc/$pid/exe")
      fi
      break 2
    done
    sleep 0.05
  done
  exec {holder}>&-
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$folder"
  return 0
}

# The enabled handlers whose interpreter is the program in $1, as NAME lines.
_i386_handlers_of() {
  local entry interpreter
  [ -e "$_i386_binfmt/status" ] || return 0
  for entry in "$_i386_binfmt"/*; do
    case "${entry##*/}" in register | status) continue ;; esac
    { [ -f "$entry" ] && grep -qx enabled "$entry" 2>/dev/null; } || continue
    interpreter=$(sed -n 's/^interpreter //p' "$entry")
    [ -n "$interpreter" ] && [ "$interpreter" -ef "$1" ] && echo "${entry##*/}"
  done
  return 0
}

# Whether /proc shows this shell's own PID namespace: its NSpid line then
# holds one PID, this shell's (one for each namespace from /proc's down to
# this shell's otherwise).
_i386_proc_is_ours() {
  local key pids
  while read -r key pids; do
    if [ "$key" = NSpid: ]; then
      [ "$pids" = "$BASHPID" ]
      return
    fi
  done 2>/dev/null </proc/self/status
  return 1
}

# Sets _i386_owner to where the vandrel run that registered handler $1 is:
#   ended    it ran in this run's PID namespace, and no process there has
#            its PID any more
#   running  it runs in this run's PID namespace (or its PID went to another
#            process, which cannot be told apart)
#   unseen   it cannot be told: the handler comes from another PID namespace
#            (a container's, say), whose processes this run cannot see, or
#            names no namespace (the names that earlier versions of this
#            script used: vandrel-i386 and vandrel-i386-PID), or /proc does
#            not show this run's namespace
_i386_find_owner() {
  _i386_owner=unseen
  case "$1" in "$_i386_prefix"-*-*) ;; *) return 0 ;; esac
  local rest=${1#"$_i386_prefix"-} ns pid
  ns=${rest%%-*}
  pid=${rest#*-}
  case "$ns" in '' | *[!0-9]*) return 0 ;; esac
  case "$pid" in '' | *[!0-9]*) return 0 ;; esac
  [ -n "$_i386_pid_ns" ] && [ "$ns" = "$_i386_pid_ns" ] && _i386_proc_is_ours || return 0
  if [ -e "/proc/$pid" ]; then _i386_owner=running; else _i386_owner=ended; fi
}

# Whether handler $1 was left by a vandrel run that has ended.
_i386_stale() {
  _i386_find_owner "$1"
  [ "$_i386_owner" = ended ]
}

# The handlers of binfmt_misc that vandrel runs which have ended left behind,
# as NAME lines.
_i386_stale_handlers() {
  local entry
  [ -e "$_i386_binfmt/status" ] || return 0
  for entry in "$_i386_binfmt/$_i386_prefix"-*; do
    [ -e "$entry" ] && _i386_stale "${entry##*/}" && echo "${entry##*/}"
  done
  return 0
}

# Under the lock: removes the handlers of vandrel runs that have ended, each
# judged again now. Fails, saying which, where one cannot be removed.
_i386_remove_stale() {
  local name status=0
  for name in $(_i386_stale_handlers); do
    _i386_write -1 "$_i386_binfmt/$name" && continue
    [ -e "$_i386_binfmt/$name" ] || continue  # gone all the same
    echo "i686: binfmt_misc's handler $name, left by a vandrel run that has ended, could not be removed" >&2
    status=1
  done
  return $status
}

i386_decide() {
  [ -n "${i386_route:-}" ] && return 0  # decided before in this shell
  i386_why=""
  i386_handler=""
  # The handlers that ended runs left behind, only read here: i386_start
  # removes them.
  _i386_stale_names=$(_i386_stale_handlers)
  if [ "${VANDREL_I386_EMULATION:-0}" = 1 ]; then
    i386_route=emulate
    i386_why="VANDREL_I386_EMULATION=1 forces emulation"
    return 0
  fi
  _i386_probe
  case "$_i386_probed" in
    native)
      i386_route=native
      i386_why="the kernel executes 32-bit code natively"
      return 0
      ;;
    none)
      i386_route=emulate
      i386_why="the kernel does not execute 32-bit code"
      [ -x "$_i386_loader" ] || i386_why="no i386 loader ($_i386_loader) is installed to try 32-bit code with"
      return 0
      ;;
  esac
  # A handler took the program: the machine's own, or a vandrel run's.
  local name names foreign="" ended="" running="" unseen=""
  names=$(_i386_handlers_of "$_i386_probed_by")
  for name in $names; do
    case "$name" in
      "$_i386_prefix" | "$_i386_prefix"-*)
        _i386_find_owner "$name"
        case "$_i386_owner" in
          ended) ended=${ended:-$name} ;;
          running) running=${running:-$name} ;;
          *) unseen=${unseen:-$name} ;;
        esac
        ;;
      *) foreign=${foreign:-$name} ;;
    esac
  done
  if [ -n "$foreign" ] || [ -z "$names" ]; then
    # The user's set-up, or one that cannot be seen from this mount
    # namespace (binfmt_misc not mounted here, for one).
    i386_route=handler
    i386_handler="${foreign:-(not visible here)} (interpreter $_i386_probed_by)"
    i386_why="binfmt_misc's handler $i386_handler takes 32-bit programs"
    return 0
  fi
  # Only vandrel runs' handlers take the program: a running run's goes when
  # that run ends, one that an ended run left goes in i386_start (which then
  # looks again), and one whose run cannot be seen stays. Whether the kernel
  # could run the code itself is not known while they take it, so this run
  # needs a handler of its own.
  i386_route=emulate
  if [ -n "$ended" ]; then
    i386_why="binfmt_misc's handler $ended, left by a vandrel run that has ended, takes 32-bit code"
  elif [ -n "$running" ]; then
    i386_why="another vandrel run's handler ($running) takes 32-bit code only while that run lasts"
  else
    i386_why="binfmt_misc's handler $unseen, of a vandrel run that this one cannot see, takes 32-bit code; it is left as it is (where that run has ended, 'echo -1 > $_i386_binfmt/$unseen' as root removes it)"
  fi
  return 0
}

# The major version of the qemu-i386 at $1, or nothing.
_i386_qemu_version() {
  "$1" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p'
}

i386_emulator() {
  local path version
  for path in /usr/bin/qemu-i386 /usr/bin/qemu-i386-static; do
    [ -x "$path" ] || continue
    version=$(_i386_qemu_version "$path")
    [ -n "$version" ] && [ "$version" -ge 10 ] && { echo "$path"; return 0; }
  done
  return 1
}

# Under the lock: mounts binfmt_misc where it is not mounted and registers
# this run's handler.
_i386_register() {
  local emulator=$1
  if [ ! -e "$_i386_binfmt/register" ]; then
    as_root mount -t binfmt_misc "$_i386_mount_source" "$_i386_binfmt" 2>/dev/null || {
      echo "i686: $i386_why, and binfmt_misc cannot be mounted to register qemu-i386" >&2
      return 1
    }
  fi
  # F: the interpreter is opened now, so it serves every process, in every
  # mount namespace, and Wine's own child processes.
  _i386_write ":$_i386_handler:M::$_i386_magic:$_i386_mask:$emulator:F" "$_i386_binfmt/register" || {
    echo "i686: $i386_why, and qemu-i386 could not be registered in binfmt_misc" >&2
    _i386_unmount_if_empty
    return 1
  }
}

# Unmounts binfmt_misc where a vandrel run mounted it and it holds no
# handler any more: then the mount is as it was before that run.
_i386_unmount_if_empty() {
  local source entries
  source=$(findmnt -rn -o SOURCE "$_i386_binfmt" 2>/dev/null | tail -1)
  [ "$source" = "$_i386_mount_source" ] || return 0
  entries=("$_i386_binfmt"/*)
  [ "${entries[*]##*/}" = "register status" ] || return 0
  as_root umount "$_i386_binfmt" || {
    echo "i686: binfmt_misc, which a vandrel run mounted, could not be unmounted" >&2
    return 1
  }
}

# Under the lock: removes this run's handler, then unmounts binfmt_misc where
# a vandrel run mounted it and nothing is left in it. Fails, saying so, where
# the handler stays.
_i386_unregister() {
  if [ -e "$_i386_binfmt/$_i386_handler" ] && ! _i386_write -1 "$_i386_binfmt/$_i386_handler" &&
    [ -e "$_i386_binfmt/$_i386_handler" ]; then
    echo "i686: this run's binfmt_misc handler $_i386_handler could not be removed" >&2
    return 1
  fi
  _i386_unmount_if_empty
}

i386_start() {
  if [ -n "${VANDREL_I386_ROUTE:-}" ]; then
    return 0  # chosen by the script that started this one
  fi
  i386_decide
  if [ -n "${_i386_stale_names:-}" ]; then
    # Handlers that killed vandrel runs left behind: they go (where one
    # cannot, that is reported, and this run goes on with a handler of its
    # own), and the route is found again without them.
    _i386_locked _i386_remove_stale || :
    i386_route=""
    i386_decide
  fi
  case "$i386_route" in
    native)
      export VANDREL_I386_ROUTE=native
      echo "i686: $i386_why"
      return 0
      ;;
    handler)
      export VANDREL_I386_ROUTE=handler VANDREL_I386_RUNNER=$_i386_probed_by
      echo "i686: $i386_why, part of this machine's set-up: used as it is"
      local version
      case "$(readlink -f "$_i386_probed_by")" in
        */qemu-i386*)
          version=$(_i386_qemu_version "$(readlink -f "$_i386_probed_by")")
          [ -n "$version" ] && [ "$version" -lt 10 ] &&
            echo "i686: that is qemu-i386 $version, and qemu older than 10 cannot start Wine: the i686 runs may fail"
          ;;
      esac
      return 0
      ;;
  esac
  local emulator
  emulator=$(i386_emulator) || {
    echo "i686: $i386_why, and no qemu-i386 of version 10 or newer is installed (scripts/install-deps.sh installs it)" >&2
    return 1
  }
  _i386_locked _i386_register "$emulator" || return 1
  _i386_registered=1
  export VANDREL_I386_ROUTE=emulated VANDREL_I386_RUNNER=$emulator
  echo "i686: $i386_why; 32-bit programs run through $emulator ($("$emulator" --version | head -1 |
    sed 's/^qemu-i386 version //')), user-mode emulation: slow, and its times mean nothing"
}

i386_stop() {
  if [ -n "$_i386_registered" ]; then
    _i386_locked _i386_unregister
    _i386_registered=""
    unset VANDREL_I386_ROUTE VANDREL_I386_RUNNER
  fi
}
