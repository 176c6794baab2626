# Sourced by the sandbox, the test fixtures (tests/support) and
# scripts/cross.sh: one way to hide a folder behind an empty tmpfs.

# private_tmpfs [-r ROOT] DIR OPTIONS [TREE...]: mounts an empty tmpfs
# (mount options OPTIONS) over ROOT/DIR, then binds each TREE that lies
# under DIR back at ROOT/TREE, so the source, build and sysroot trees stay
# reachable wherever the checkout lives. TREEs are absolute paths; the
# others are left alone. Each is held by a descriptor opened before the
# mount, as the mount hides its path.
private_tmpfs() {
  local root=""
  if [[ $1 == -r ]]; then
    root=$2
    shift 2
  fi
  local dir=$1 options=$2 tree fd
  shift 2
  local -A held=()
  for tree in "$@"; do
    case $tree in
      "$dir" | "$dir"/*)
        [[ -z ${held[$tree]:-} ]] || continue
        exec {fd}<"$tree" || return 1
        held[$tree]=$fd
        ;;
    esac
  done
  # Outer trees first. Sorted before the mount: over /dev or /proc a
  # process substitution (/dev/fd) would no longer work.
  local order=()
  [[ ${#held[@]} -eq 0 ]] || mapfile -t order < <(printf '%s\n' "${!held[@]}" | sort)
  mount -t tmpfs -o "$options" tmpfs "$root$dir" || return 1
  for tree in "${order[@]}"; do
    fd=${held[$tree]}
    mkdir -p "$root$tree" || return 1
    # --no-canonicalize: the descriptor, not its old path name, is the source.
    mount --no-canonicalize --rbind "/proc/self/fd/$fd" "$root$tree" || return 1
    exec {fd}<&-
  done
}
