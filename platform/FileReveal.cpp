/*
 * Sends the session bus's file manager an asynchronous request to select the path, and opens the
 * path's parent folder instead when there is no bus or the call ends in an error, a timeout
 * included.
 */
#include "platform/FileReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace FileReveal {

namespace {

Way openParent(const QString& path) {
    // Worked out from the text of the path: "/a/b" gives "/a", but "/a/b/" gives "/a/b".
    const QString parent = QFileInfo(path).absolutePath();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(parent)) ? Way::parentFolder : Way::none;
}

} // namespace

void show(const QString& path, std::function<void(Way)> done) {
    const auto finish = [done](Way way) {
        if (done) done(way);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // On this route `done` runs before `show` returns.
        finish(openParent(path));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Short: a file manager that has not answered by then is not going to show the item.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, path, finish](QDBusPendingCallWatcher*) {
                         // The watcher has no parent, so it frees itself, deferred because its own
                         // signal is still being delivered.
                         watcher->deleteLater();
                         finish(watcher->isError() ? openParent(path) : Way::fileManager);
                     });
}

} // namespace FileReveal
