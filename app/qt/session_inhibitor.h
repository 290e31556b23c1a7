#pragma once
// While a batch runs, logind is asked to hold off sleep (a "block" inhibitor) and to wait for the program before a
// shutdown (a "delay" inhibitor), where logind is on the system bus; elsewhere nothing is held. When the shutdown
// comes all the same, the batch is told to stop, and the delay ends as the batch does.
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <functional>

#include "rename/texts.h"

namespace qm {

class SessionInhibitor : public QObject {
  Q_OBJECT

 public:
  /// The locks are named for the program and the progress window's title (`texts`), as logind lists them.
  /// `shutting_down` is called when logind says the machine is about to shut down.
  SessionInhibitor(const Texts& texts, std::function<void()> shutting_down);
  /// Gives the locks back (their file descriptors are closed).
  ~SessionInhibitor() override;
  SessionInhibitor(const SessionInhibitor&) = delete;
  SessionInhibitor& operator=(const SessionInhibitor&) = delete;

  /// How many locks logind gave (0 where it is not there).
  int held() const { return static_cast<int>(locks_.size()); }

 private slots:
  void PrepareForShutdown(bool starting);

 private:
  std::function<void()> shutting_down_;
  QList<QDBusUnixFileDescriptor> locks_;
};

}  // namespace qm
