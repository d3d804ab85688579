#include "driver/input_fault.h"

#include <signal.h>

#include <csignal>
#include <cstdint>

namespace klimp {

namespace {

// The signal handler's one way to the run: set while a watch is in place.
const RunState *watched = nullptr;
sigjmp_buf *jump_to = nullptr;
struct sigaction before;

bool in_mapping(const void *address) {
  const auto *a = static_cast<const std::uint8_t *>(address);
  const tap::Input &in = watched->input;
  return in.map != nullptr && a >= in.map && a < in.map + in.map_size;
}

extern "C" void on_bus_error(int, siginfo_t *info, void *) {
  if (watched != nullptr && in_mapping(info->si_addr)) siglongjmp(*jump_to, 1);
  // Not the input's: the faulting access runs again under the handler
  // that was there before.
  sigaction(SIGBUS, &before, nullptr);
}

}  // namespace

void watch_input(const RunState &run, sigjmp_buf *to) {
  watched = &run;
  jump_to = to;
  struct sigaction fault = {};
  fault.sa_sigaction = on_bus_error;
  fault.sa_flags = SA_SIGINFO;
  // A stop signal that comes meanwhile waits for the jump, which puts the
  // mask back.
  sigfillset(&fault.sa_mask);
  sigaction(SIGBUS, &fault, &before);
}

void unwatch_input() {
  sigaction(SIGBUS, &before, nullptr);
  watched = nullptr;
  jump_to = nullptr;
}

}  // namespace klimp
