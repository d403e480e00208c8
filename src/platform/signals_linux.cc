#include "platform/signals_linux.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

#include "platform/posix_call.h"

namespace veldrask {
namespace {

volatile std::sig_atomic_t interruptSignalled = 0;
volatile std::sig_atomic_t terminateSignalled = 0;
volatile std::sig_atomic_t hangUpSignalled = 0;

void onSignal(int number) {
  if (number == SIGINT) {
    interruptSignalled = 1;
    return;
  }
  if (number == SIGHUP) {
    hangUpSignalled = 1;
    return;
  }
  terminateSignalled = 1;
}

constexpr int kDoorSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t doorSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kDoorSignals) sigaddset(&set, number);
  return set;
}

}  // namespace

DoorSignals::DoorSignals() {
  // The door's signals are let in only inside the wait, where their
  // handlers' flags are looked at.
  sigset_t blocked = doorSignals();
  ::sigprocmask(SIG_BLOCK, &blocked, &programMask_);
  // A launcher that held them off until the door could take them (so that
  // a request to end in the call's first moment is not lost) has them
  // blocked already; what the door starts gets them as a program expects.
  for (int number : kDoorSignals) sigdelset(&programMask_, number);
  pending_ = ::signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int number : kDoorSignals) ::sigaction(number, &action, nullptr);
}

DoorSignals::~DoorSignals() {
  if (pending_ >= 0) ::close(pending_);
}

void DoorSignals::takePending() {
  signalfd_siginfo info{};
  while (retryOnInterrupt([&] { return ::read(pending_, &info, sizeof info); }) ==
         static_cast<ssize_t>(sizeof info)) {
    onSignal(static_cast<int>(info.ssi_signo));
  }
}

sigset_t DoorSignals::letIn() const {
  sigset_t letIn = programMask_;
  for (int number : kDoorSignals) sigdelset(&letIn, number);
  return letIn;
}

bool DoorSignals::endingAsked() const {
  return terminateSignalled != 0 || hangUpSignalled != 0 || interruptSignalled != 0;
}

void DoorSignals::noteHangUp() { hangUpSignalled = 1; }

void DoorSignals::deliverTo(WaitEvents& events) {
  if (interruptSignalled != 0) {
    interruptSignalled = 0;
    events.interrupt = true;
  }
  if (hangUpSignalled != 0) {
    hangUpSignalled = 0;
    events.terminate = true;
    events.cause = EndCause::HungUp;
  }
  if (terminateSignalled != 0) {
    terminateSignalled = 0;
    events.terminate = true;
    events.cause = EndCause::HostAsked;
  }
}

}  // namespace veldrask
