# Sourced before running anything from the sanitizer build (build/debug).
# Mesa's driver, unloaded before the leak check, would take with it the globals that still hold
# its one-time allocations; kept loaded, they stay reachable and its frames keep their names.
dri=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -1 || true)
export LD_PRELOAD="$dri"
export ASAN_OPTIONS=verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/reliability/lsan.supp"
