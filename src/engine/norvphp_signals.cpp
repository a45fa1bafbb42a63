#include "engine/norvphp_signals.h"

#include <pthread.h>

#include <initializer_list>

#ifdef ZEND_SIGNALS
// The engine's header declares it outside its C linkage block, so C++ would look for a mangled name.
extern "C" void engine_signal_handler_unblock() __asm__("zend_signal_handler_unblock");
#endif

namespace NorvPHP {

namespace {

// What servers end or recycle their workers with; the engine's time-out signal only sets a flag.
sigset_t server_signals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&set, signo);
    return set;
}

const sigset_t SERVER_SIGNALS = server_signals();

}  // namespace

void HeldSignals::deliver_deferred() noexcept {
#ifdef ZEND_SIGNALS
    engine_signal_handler_unblock();
#endif
}

void HeldSignals::mask() noexcept {
    pthread_sigmask(SIG_BLOCK, &SERVER_SIGNALS, &previous_);
}

void HeldSignals::unmask() noexcept {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace NorvPHP
