// AFL++'s coverage from GCC's own instrumentation.
//
// The harnesses are compiled with -fsanitize-coverage=trace-pc, which makes
// GCC call __sanitizer_cov_trace_pc at the start of every basic block. This
// turns each call into an AFL++ edge hit: the block is named by a hash of its
// address, and the edge by that name and the previous block's, in AFL++'s
// shared map (set up by afl-compiler-rt.o, linked beside this file, which also
// brings the fork server and the persistent loop that libAFLDriver uses).
// Addresses are stable for the life of a fuzzing run: every child is forked
// from the same fork server.
#include <cstdint>

extern "C" {

extern uint8_t* __afl_area_ptr;
// Reset by the persistent loop before every input; [0] is the previous block.
extern __thread uint16_t __afl_prev_loc[];

__attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  // Fibonacci hashing: the top 16 bits of the product spread neighbouring
  // addresses over the whole 64 KiB map.
  auto location = static_cast<uint16_t>((pc * 0x9E3779B97F4A7C15ull) >> 48);
  __afl_area_ptr[location ^ __afl_prev_loc[0]]++;
  __afl_prev_loc[0] = location >> 1;
}

}  // extern "C"
