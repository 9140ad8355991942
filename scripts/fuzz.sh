#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ (clang, libFuzzer, address and
# undefined-behaviour sanitizers) in build/fuzz and runs them.
#   scripts/fuzz.sh [TARGET|all] [SECONDS]   a long run: each target (default all, one after
#                                           another) for SECONDS (default 300) over its
#                                           corpus; new inputs are kept in build/fuzz/found/
#   scripts/fuzz.sh --test [-- CTEST-ARGS]   the short run of every target (ctest tests
#                                           fuzz.TARGET), as scripts/test.sh runs it
#   scripts/fuzz.sh --list                   the targets
# A failing input is written to build/fuzz/artifacts/TARGET-crash-*; replay it with
# build/fuzz/fuzz_TARGET FILE, and keep it as fuzz/corpus/TARGET/regression-NAME.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

configure_and_build() {
  cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$build" -j "$(nproc)" --target fuzz_targets
}

targets() {
  sed -n '/^set(BRINDLEWICK_FUZZ_TARGETS/,/^)/p' "$root/fuzz/CMakeLists.txt" | sed '1d;$d' | tr -d ' '
}

case "${1:-}" in
  --list)
    targets
    exit 0
    ;;
  --test)
    shift
    [ "${1:-}" = "--" ] && shift
    configure_and_build
    cd "$build"
    ctest --output-on-failure -j "$(nproc)" -R '^fuzz\.' "$@"
    exit 0
    ;;
esac

target=${1:-all}
seconds=${2:-300}
if [ "$target" = all ]; then
  selected=$(targets)
elif targets | grep -qx "$target"; then
  selected=$target
else
  echo "fuzz.sh: no target $target (scripts/fuzz.sh --list)" >&2
  exit 2
fi

configure_and_build
mkdir -p "$build/logs" "$build/artifacts"
failed=()
for t in $selected; do
  mkdir -p "$build/found/$t"
  dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  echo "fuzz: $t for ${seconds}s (log: build/fuzz/logs/$t.log)"
  if nice -n 10 "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 ${dict[@]+"${dict[@]}"} -artifact_prefix="$build/artifacts/$t-" \
      "$build/found/$t" "$root/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$build/logs/$t.log" | tr '\n' ' '
    echo
  else
    echo "fuzz: $t FAILED; see build/fuzz/logs/$t.log and build/fuzz/artifacts/"
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
