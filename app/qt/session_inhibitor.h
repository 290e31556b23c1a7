#pragma once
// While a batch runs, logind is asked to hold off sleep (a "block" inhibitor) and to wait for the program before a
// shutdown (a "delay" inhibitor), where logind is on the system bus; elsewhere nothing is held.
#include <QDBusUnixFileDescriptor>
#include <QList>

#include "rename/texts.h"

namespace qm {

class SessionInhibitor {
 public:
  /// The locks are named for the program and the progress window's title (`texts`), as logind lists them.
  explicit SessionInhibitor(const Texts& texts);
  /// Gives the locks back (their file descriptors are closed).
  ~SessionInhibitor();
  SessionInhibitor(const SessionInhibitor&) = delete;
  SessionInhibitor& operator=(const SessionInhibitor&) = delete;

  /// How many locks logind gave (0 where it is not there).
  int held() const { return static_cast<int>(locks_.size()); }

 private:
  QList<QDBusUnixFileDescriptor> locks_;
};

}  // namespace qm
