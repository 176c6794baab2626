# Sourced by the sandbox, the test fixtures (tests/support) and
# scripts/cross.sh: one way to put a mount over a folder and keep the
# source, build and sysroot trees under it reachable.

# mount_keeping [-r ROOT] DIR TREES... -- MOUNT-ARGUMENTS...: runs mount
# with the arguments (which name ROOT/DIR as the mount point), then binds
# each TREE that lies under DIR back at ROOT/TREE, so the trees stay
# reachable wherever the checkout lives. TREEs are absolute paths; the
# others are left alone. Each is held by a descriptor opened before the
# mount, as the mount hides its path (an overlay's lower layer shows none
# of the mounts below it either).
mount_keeping() {
  local root=""
  if [[ $1 == -r ]]; then
    root=$2
    shift 2
  fi
  local dir=$1 tree fd
  shift
  local -A held=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    tree=$1
    shift
    case $tree in
      "$dir" | "$dir"/*)
        [[ -z ${held[$tree]:-} ]] || continue
        exec {fd}<"$tree" || return 1
        held[$tree]=$fd
        ;;
    esac
  done
  [[ ${1:-} == -- ]] && shift
  # Outer trees first. Sorted before the mount: over /dev or /proc a
  # process substitution (/dev/fd) would no longer work.
  local order=()
  [[ ${#held[@]} -eq 0 ]] || mapfile -t order < <(printf '%s\n' "${!held[@]}" | sort)
  mount "$@" || return 1
  for tree in "${order[@]}"; do
    fd=${held[$tree]}
    mkdir -p "$root$tree" || return 1
    # --no-canonicalize: the descriptor, not its old path name, is the source.
    mount --no-canonicalize --rbind "/proc/self/fd/$fd" "$root$tree" || return 1
    exec {fd}<&-
  done
}

# private_tmpfs [-r ROOT] DIR OPTIONS [TREE...]: an empty tmpfs (mount
# options OPTIONS) over ROOT/DIR, the TREEs under it bound back.
private_tmpfs() {
  local root=""
  if [[ $1 == -r ]]; then
    root=$2
    shift 2
  fi
  local dir=$1 options=$2
  shift 2
  mount_keeping -r "$root" "$dir" "$@" -- -t tmpfs -o "$options" tmpfs "$root$dir"
}
