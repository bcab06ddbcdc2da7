#!/usr/bin/env bash
# Builds the test programs whose code runs threads of its own (the undo
# writer, the alignment's workers and command-line aligner, the window's
# background jobs) with ThreadSanitizer and runs them; a single report fails
# the run. The toolkit and OpenCV are not built with it: the memory they
# touch themselves is not watched (ignore_noninstrumented_modules) and where
# our work crosses threads through them, our code marks it
# (engine/threads/HandOff.h); tests/tsan.supp says more.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_TSAN=ON -DTANDREL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target test_canvas test_alignment test_window

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$PWD/tests/tsan.supp"
cd build-tsan
xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -R '^test_(canvas|alignment|window)$' "$@"
