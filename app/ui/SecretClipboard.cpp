#include "app/ui/SecretClipboard.h"

#include "platform/Clipboard.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

namespace SecretClipboard {

void copy(const QString& text, std::function<void()> cleared) {
    copy(Clipboard::system(), text, std::move(cleared), clearAfter);
}

void copy(Clipboard& clipboard, const QString& text, std::function<void()> cleared,
          std::chrono::milliseconds delay) {
    clipboard.setSecret(text);
    const quint64 count = clipboard.changeCount();

    // One timer per copy, owned by the application so that it goes with it; a later copy changes the
    // count and so leaves this one nothing to clear.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    const auto clearIfUnchanged = [&clipboard, count] {
        if (clipboard.changeCount() == count) clipboard.clear();
    };
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clearIfUnchanged, cleared = std::move(cleared)] {
        clearIfUnchanged();
        if (cleared) cleared();
        timer->deleteLater();
    });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, timer,
                     [timer, clearIfUnchanged] {
                         if (timer->isActive()) clearIfUnchanged();
                     });
    timer->start(delay);
}

} // namespace SecretClipboard
