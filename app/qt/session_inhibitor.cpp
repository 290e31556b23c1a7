#include "app/qt/session_inhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "app/qt/byte_text.h"

namespace qm {
namespace {

constexpr int kTimeoutMs = 2000;  // logind answers at once; a batch never waits long for it

}  // namespace

SessionInhibitor::SessionInhibitor(const Texts& texts) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value()) {
    return;
  }
  for (const auto& [what, mode] : {std::pair{"shutdown", "delay"}, std::pair{"sleep", "block"}}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QString::fromLatin1(what) << FromUtf8(texts.window_title) << FromUtf8(texts.progress_title)
         << QString::fromLatin1(mode);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      const auto lock = reply.arguments().front().value<QDBusUnixFileDescriptor>();
      if (lock.isValid()) locks_.append(lock);
    }
  }
}

SessionInhibitor::~SessionInhibitor() = default;  // each descriptor is closed with the last copy of it

}  // namespace qm
