#!/usr/bin/env bash
# Builds the fuzzing harnesses (fuzz/) in build/fuzz and runs each with
# AFL++, one after another, for FUZZ_SECONDS seconds (default 600).
#
#   FUZZ_TARGETS  the harnesses to run (default: all), e.g. "bridge_message known_hosts"
#   FUZZ_SECONDS  how long each one runs
#
# Each run starts from the seeds in fuzz/corpus/<name>, copied to
# build/fuzz/corpus/<name> so the committed ones stay as they are; AFL++
# writes its queue, crashes and hangs to build/fuzz/findings/<name> and its
# log to build/fuzz/logs/<name>.log. At the end one line per harness sums up
# the run; the exit status is non-zero when a harness crashed (or could not
# run). A crashing input is replayed with its stack by
#   build/fuzz/fuzz/<name>_fuzz build/fuzz/findings/<name>/default/crashes/<file>
set -euo pipefail
cd "$(dirname "$0")/.."

ALL_TARGETS="bridge_message store_file known_hosts server_error scan_output sftp_packet archive_list tmux_sessions shell_status docker_frames docker_probe docker_records"
FUZZ_TARGETS=${FUZZ_TARGETS:-$ALL_TARGETS}
FUZZ_SECONDS=${FUZZ_SECONDS:-600}
BUILD=build/fuzz

if ! [[ $FUZZ_SECONDS =~ ^[0-9]+$ ]] || ((FUZZ_SECONDS < 1)); then
  echo "fuzz: FUZZ_SECONDS must be a positive number of seconds, not '$FUZZ_SECONDS'" >&2
  exit 2
fi
read -r -a targets <<<"$FUZZ_TARGETS"
if ((${#targets[@]} == 0)); then
  echo "fuzz: FUZZ_TARGETS names no harness (known: $ALL_TARGETS)" >&2
  exit 2
fi
for t in "${targets[@]}"; do
  if [[ ! -f fuzz/${t}_fuzz.cc || ! -d fuzz/corpus/$t ]]; then
    echo "fuzz: unknown harness '$t' (known: $ALL_TARGETS)" >&2
    exit 2
  fi
done

bash scripts/fuzz_deps.sh

cmake -G Ninja -Wno-dev -S . -B "$BUILD" -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target "${targets[@]/%/_fuzz}"

# The harnesses that read files write them here; a tmpfs spares the disk
# the stores' fsyncs.
scratch_base=/dev/shm
[[ -d $scratch_base && -w $scratch_base ]] || scratch_base=$BUILD
scratch=$(mktemp -d "$scratch_base/korvane-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# afl-fuzz needs ASan to abort on an error and not to symbolise; leaks are
# not looked for (the harness process lives across many inputs).
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:malloc_context_size=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=0:symbolize=0
# No status screen, no CPU pinning (the machine is shared), no complaint
# about the CPU governor or about a core_pattern we do not change.
export AFL_NO_UI=1 AFL_NO_AFFINITY=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1

stat_of() {  # stat_of <fuzzer_stats file> <key>
  awk -F' *: *' -v k="$2" '$1 == k { print $2 }' "$1" 2>/dev/null
}

mkdir -p "$BUILD/logs" "$BUILD/corpus" "$BUILD/findings"
summary=()
failed=0
for t in "${targets[@]}"; do
  corpus=$BUILD/corpus/$t
  findings=$BUILD/findings/$t
  log=$BUILD/logs/$t.log
  rm -rf "$corpus" "$findings"
  mkdir -p "$corpus" "$scratch/$t"
  cp fuzz/corpus/"$t"/* "$corpus"/
  dict=()
  [[ -f fuzz/dict/$t.dict ]] && dict=(-x "fuzz/dict/$t.dict")

  echo "fuzz: $t for ${FUZZ_SECONDS}s (log: $log)"
  rc=0
  # -V ends the run; timeout is only the backstop should afl-fuzz not stop.
  KORVANE_FUZZ_TMP="$scratch/$t" timeout --kill-after=30 $((FUZZ_SECONDS + 300)) \
    nice -n 10 afl-fuzz -i "$corpus" -o "$findings" -m none -t 2000 -V "$FUZZ_SECONDS" "${dict[@]}" \
    -- "$BUILD/fuzz/${t}_fuzz" >"$log" 2>&1 || rc=$?
  rm -rf "${scratch:?}/$t"

  stats=$findings/default/fuzzer_stats
  if [[ ! -f $stats ]]; then
    summary+=("$(printf '%-15s did not run (afl-fuzz exit %s); see %s' "$t" "$rc" "$log")")
    failed=1
    continue
  fi
  crashes=$(stat_of "$stats" saved_crashes)
  hangs=$(stat_of "$stats" saved_hangs)
  summary+=("$(printf '%-15s %5ss  execs %10s  %8s/s  edges %5s (%s)  corpus %5s  crashes %s  hangs %s' "$t" \
    "$(stat_of "$stats" run_time)" "$(stat_of "$stats" execs_done)" "$(stat_of "$stats" execs_per_sec)" \
    "$(stat_of "$stats" edges_found)" "$(stat_of "$stats" bitmap_cvg)" "$(stat_of "$stats" corpus_count)" \
    "${crashes:-?}" "${hangs:-?}")")
  if [[ ${crashes:-1} != 0 ]]; then
    failed=1
    summary+=("                crashing inputs: $findings/default/crashes/")
  fi
done

echo
echo "fuzz: summary"
printf '  %s\n' "${summary[@]}"
exit "$failed"
