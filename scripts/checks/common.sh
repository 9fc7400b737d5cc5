# Shared by the checks: where things are, and the build settings of the main
# build (the checks' builds talk to the same test endpoint).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
main_build=$root/build
suppressions=$root/tests/sanitizers
die() { echo "$check: $*" >&2; exit 1; }

configure_like_main() {  # BUILD_DIR [CMAKE ARGS...]
  local dir=$1
  shift
  local host key
  host=$(sed -n 's/^VESMAR_DOWNLOAD_HOST:STRING=//p' "$main_build/CMakeCache.txt")
  key=$(sed -n 's/^VESMAR_DOWNLOAD_KEY:STRING=//p' "$main_build/CMakeCache.txt")
  [[ -n "$host" && -n "$key" ]] || die "configure the main build first (./scripts/test does)"
  cmake -S "$root" -B "$dir" -DVESMAR_DOWNLOAD_HOST="$host" -DVESMAR_DOWNLOAD_KEY="$key" "$@" >/dev/null
}
