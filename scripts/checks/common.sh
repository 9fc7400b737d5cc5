# Shared by the checks: where things are, and the build settings of the main
# build (the checks' builds talk to the same test endpoint).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/suite.sh"
main_build=$root/build
suppressions=$root/tests/sanitizers
die() { echo "$check: $*" >&2; exit 1; }

main_setting() {  # NAME: the main build's value of a cache entry
  sed -n "s/^$1:[A-Z]*=//p" "$main_build/CMakeCache.txt"
}

# The same endpoint, key and signing keys, so the checks' builds run the
# signed path as the main build does.
configure_like_main() {  # BUILD_DIR [CMAKE ARGS...]
  local dir=$1
  shift
  local host key
  host=$(main_setting VESMAR_DOWNLOAD_HOST)
  key=$(main_setting VESMAR_DOWNLOAD_KEY)
  [[ -n "$host" && -n "$key" ]] || die "configure the main build first (./scripts/test does)"
  configure_tree "$dir" -S "$root" -DVESMAR_DOWNLOAD_HOST="$host" -DVESMAR_DOWNLOAD_KEY="$key" \
    -DVESMAR_SIGNING_PUBLIC_KEY="$(main_setting VESMAR_SIGNING_PUBLIC_KEY)" \
    -DVESMAR_TEST_SIGNING_KEY="$(main_setting VESMAR_TEST_SIGNING_KEY)" \
    -DVESMAR_TEST_NEXT_SIGNING_KEY="$(main_setting VESMAR_TEST_NEXT_SIGNING_KEY)" "$@"
}

# Runs ctest on BUILD_DIR with CTEST ARGS and returns its status. Sets ran and
# skipped to the names of the tests that ran and of those that did not (exit
# 77: no root, no namespaces; or disabled), and skip_reasons to the reasons the
# skipped ones gave.
run_suite() {  # BUILD_DIR CTEST ARGS...
  local dir=$1 status=0
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" | tee "$dir/ctest.log" || status=$?
  mapfile -t ran < <(tests_with_status Passed "$dir/ctest.log")
  mapfile -t skipped < <(tests_with_status '\*\*\*(Skipped|Not Run \(Disabled\))' "$dir/ctest.log")
  mapfile -t skip_reasons < <(sed -n 's/^SKIPPED: //p' "$dir/Testing/Temporary/LastTest.log" | sort -u)
  return "$status"
}

tests_with_status() {  # STATUS LOG: the names on ctest's result lines with STATUS
  sed -En "s/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) .*$1 +[0-9.]+ sec$/\1/p" "$2"
}

# Says which tests were skipped and why. Under CI=true every test can run, so
# a skipped one fails the check instead of leaving it with nothing to report.
account_for_skips() {
  [[ ${#skipped[@]} -eq 0 ]] && return
  echo "$check: skipped: ${skipped[*]}"
  local reason
  for reason in "${skip_reasons[@]}"; do echo "$check: skipped because: $reason"; done
  [[ "${CI:-}" != true ]] || die "${#skipped[@]} of $((${#ran[@]} + ${#skipped[@]})) tests did not run; CI runs them all"
}

finding() {  # what a sanitizer check found: no report, or nothing when nothing ran
  if [[ ${#ran[@]} -gt 0 ]]; then echo "no report"; else echo "nothing checked"; fi
}
