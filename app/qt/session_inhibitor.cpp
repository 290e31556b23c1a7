#include "app/qt/session_inhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <utility>

#include "app/qt/byte_text.h"

namespace qm {
namespace {

constexpr int kTimeoutMs = 2000;  // logind answers at once; a batch never waits long for it

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

SessionInhibitor::SessionInhibitor(const Texts& texts, std::function<void()> shutting_down)
    : shutting_down_(std::move(shutting_down)) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected() || bus.interface() == nullptr || !bus.interface()->isServiceRegistered(kService).value()) {
    return;
  }
  bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this, SLOT(PrepareForShutdown(bool)));
  for (const auto& [what, mode] : {std::pair{"shutdown", "delay"}, std::pair{"sleep", "block"}}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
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

void SessionInhibitor::PrepareForShutdown(bool starting) {
  if (starting && shutting_down_) shutting_down_();  // false: a shutdown was called off, the batch goes on
}

}  // namespace qm
