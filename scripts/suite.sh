# How the scripts build and run a suite, sourced by scripts/test and the
# checks: a build tree configured for Ninja, with each compile kept in ccache,
# so that a second build of the same sources, in this tree or in a fresh
# clone, compiles only what changed; and how many entries run at once.

# Paths below the checkout are hashed relative to it, and the compiler's
# working folder not at all, so that a clone in another folder finds the
# compiles of this one.
CCACHE_BASEDIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR CCACHE_NOHASHDIR=true

configure_tree() {  # DIR CMAKE ARGS...
  local dir=$1 generator
  shift
  # A tree made by another generator cannot be configured for Ninja: its cache
  # goes, and what the caller keeps beside it (keys) stays.
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  [[ -z "$generator" || "$generator" == Ninja ]] || rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  cmake -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
}

# Most entries wait on transfers, proofs and start delays, not on the CPU:
# four parts of the tables kept two cores a fifth busy, and one entry per
# core kept 15 cores about an eighth busy. So two entries run per core,
# and at least eight.
suite_jobs() {
  local jobs
  jobs=$((2 * $(nproc)))
  echo $((jobs < 8 ? 8 : jobs))
}
