// SIGINT, SIGTERM and SIGHUP end the run: each sets Session::interrupted
// and wakes whatever waits on InterruptFd(). The handlers are installed
// without SA_RESTART, so that a blocking read or wait returns EINTR.
#pragma once

namespace brenthaly::host {

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no
// descriptor the program opens later (the interrupt pipe, a capture's
// file) takes their place. What standard input was must be asked first.
void HoldStandardDescriptors();

// Also ignores SIGPIPE (a reader that goes away gives an error) and SIGXFSZ
// (a write over the file-size limit fails like any other write).
void InstallInterruptHandlers();
// A window is a program of its own that the person closes: a SIGINT that
// was ignored from the start (a launcher's or a script's background job)
// ends it too, with 130, as it ends a run started in a terminal.
void TakeInterruptForWindow();

// Readable once a signal has come (a pipe written by the handler): a wait
// for input can poll it beside its own descriptor. -1 before the handlers
// are installed. A wait that drains it keeps its place with
// InterruptCount().
int InterruptFd();
// Empties InterruptFd(), so that a wait can poll it again for the next
// signal.
void DrainInterruptFd();

// The signal that came (0 before any).
int InterruptSignal();
// How many signals have come: a second one means "now".
int InterruptCount();

}  // namespace brenthaly::host
