#pragma once

#include "tests/SelfRun.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

#include <csignal>

// The login keyring as a Secret Service daemon finds it when the session bus starts it anew: locked,
// with its items' attributes hidden, so that a search finds nothing and reports nothing. (Locking a
// running daemon's keyring is not the same: it keeps the attributes it knows.)
//
// It takes the daemon of this session down: run such a test in a child of its own services
// (`runInChild` with the services script as launcher). Items that are to be there must be stored
// before, by another process (`secret-tool`): a libsecret client that ran stays bound to the daemon
// that went.
namespace LockedKeyring {

inline const QString kService = QStringLiteral("org.freedesktop.secrets");
inline const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");

// The password the services script gives the login keyring.
inline const QByteArray kPassword = "arkel-test-keyring";

inline bool loginLocked() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kLogin, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get);
    return reply.isValid() && reply.value().variant().toBool();
}

// Ends the daemon and has the bus start a new one, which loads the login keyring locked. Whether it did.
inline bool restartLocked() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus->servicePid(kService);
    if (!pid.isValid() || ::kill(static_cast<pid_t>(pid.value()), SIGTERM) != 0) return false;
    QDeadlineTimer bound(60'000);
    while (bus->isServiceRegistered(kService).value()) {
        if (bound.hasExpired()) return false;
        QThread::msleep(10);
    }
    if (!bus->startService(kService).isValid()) return false;
    while (!loginLocked()) {
        if (bound.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}

// Unlocks the login keyring with its password, as the person would at a prompt. Whether it is unlocked.
inline bool unlock() {
    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusMessage open = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = session.call(open);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) return false;
    const QDBusObjectPath sessionPath = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));

    QDBusArgument secret;
    secret.beginStructure();
    secret << sessionPath << QByteArray() << kPassword << QStringLiteral("text/plain");
    secret.endStructure();
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(QDBusObjectPath(kLogin)) << QVariant::fromValue(secret);
    return session.call(unlock).type() == QDBusMessage::ReplyMessage && !loginLocked();
}

// Runs the current test function (and data row) again in a child beside services of its own, whose
// daemon it may take down.
inline void runBesideOwnKeyring() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ARKEL_TEST_OWN_KEYRING"), QStringLiteral("1"));
    runInChild(env, {QStringLiteral("/bin/bash"), QStringLiteral(SERVICES_SCRIPT)});
}

// Whether this is such a child: a fixture's set-up must not use the keyring there before the test
// takes its daemon down.
inline bool besideOwnKeyring() {
    return isChildRun() && qEnvironmentVariableIsSet("ARKEL_TEST_OWN_KEYRING");
}

} // namespace LockedKeyring
