# shellcheck shell=bash
# Sourced first by a script that mounts file systems of its own: runs the script again, with
# its arguments, in a mount namespace of its own (a user namespace too, so that no root is
# needed), or skips it (exit 77) where none can be made.
if [ -z "${QUILLFEN_DISK_NAMESPACE:-}" ]; then
  unshare -rm true 2>/dev/null || { echo "SKIP: no mount namespace to be had"; exit 77; }
  QUILLFEN_DISK_NAMESPACE=1 exec unshare -rm "$0" "$@"
fi
