#!/usr/bin/env bash
# Installs what is missing, builds the shell and its tests, and runs them all.
#   scripts/test.sh              g++ build with warnings as errors, then a short run of
#                                every fuzz target (scripts/fuzz.sh --test)
#   scripts/test.sh --sanitize   clang++ build with address and undefined-behaviour sanitizers
#   scripts/test.sh --tsan       clang++ build with the thread sanitizer; builds and runs
#                                the unit tests that exercise threads
#   Extra arguments after -- go to ctest (e.g. -- -R unit.).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build/test"
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLEWICK_WERROR=ON)
targets=()
ctest_args=()
fuzz=yes
case "${1:-}" in
  --sanitize)
    shift
    build="$root/build/sanitize"
    cmake_args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                 -DBRINDLEWICK_SANITIZE=address,undefined -DBRINDLEWICK_BENCH=OFF)
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    fuzz=
    ;;
  --tsan)
    shift
    build="$root/build/tsan"
    cmake_args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                 -DBRINDLEWICK_SANITIZE=thread -DBRINDLEWICK_BENCH=OFF)
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    targets+=(thread_tests)
    fuzz=
    ;;
esac
[ "${1:-}" = "--" ] && shift

# Test builds trust a certificate authority of their own for update traffic.
"$root/scripts/make-test-ca.sh" "$build/test-ca"
cmake_args+=(-DBRINDLEWICK_UPDATE_CA_FILE="$build/test-ca/ca.pem")

cmake -S "$root" -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" ${targets[@]+--target "${targets[@]}"}
cd "$build"
[ ${#targets[@]} -gt 0 ] && ctest_args+=(-R "$(cat thread_tests.regex)")
ctest --output-on-failure --timeout 300 -j "$(nproc)" ${ctest_args[@]+"${ctest_args[@]}"} "$@"
[ -n "$fuzz" ] && "$root/scripts/fuzz.sh" --test -- "$@"
exit 0
