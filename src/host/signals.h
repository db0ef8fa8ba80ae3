// SIGINT, SIGTERM and SIGHUP end the run: each sets Session::interrupted
// and wakes whatever waits on InterruptFd(). The handlers are installed
// without SA_RESTART, so that a blocking read or wait returns EINTR.
#pragma once

namespace brenthaly::host {

void InstallInterruptHandlers();

// Readable once a signal has come (a pipe written by the handler): a wait
// for input can poll it beside its own descriptor. -1 before the handlers
// are installed.
int InterruptFd();

// The signal that came (0 before any).
int InterruptSignal();

}  // namespace brenthaly::host
