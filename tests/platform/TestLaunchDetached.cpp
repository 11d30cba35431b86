#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The state letter of /proc/<pid>/stat: after the parenthesised name, which may hold blanks.
QByteArray fieldsAfterName(pid_t pid) {
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2);
}

} // namespace

// A program started and let go: its own session, the null device on its streams, nothing else of ours,
// no signal blocked, and reaped when it ends.
class TestLaunchDetached : public QObject {
    Q_OBJECT

private slots:
    void detached() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        // A descriptor without close-on-exec, as a library might leave one.
        const int leaked = ::open("/dev/zero", O_RDONLY);
        QVERIFY(leaked > 2);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        const std::optional<QString> error = launchDetached(
            QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                                        QStringLiteral("echo $$ > \"$1.new\" && mv \"$1.new\" \"$1\" "
                                                       "&& exec sleep 60"),
                                        QStringLiteral("sh"), pidFile});
        pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
        ::close(leaked);
        QCOMPARE(error, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 20'000);
        const pid_t pid = readAll(pidFile).trimmed().toInt();
        QVERIFY(pid > 0);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(QStringLiteral("/proc/%1/comm").arg(pid)), QByteArray("sleep\n"),
                                  20'000);

        const auto openFds = [pid] {
            return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        };
        // Right after its exec the loader still holds the libraries it opens for a moment; an inherited
        // descriptor would stay for good.
        QTRY_COMPARE_WITH_TIMEOUT(
            openFds(), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}), 20'000);
        const QStringList fds = openFds();
        for (const QString& fd : fds)
            QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd)),
                     QStringLiteral("/dev/null"));
        // It leads a session of its own: session id (the sixth field) is its pid.
        const QList<QByteArray> fields = fieldsAfterName(pid).split(' ');
        QCOMPARE(fields.value(3).toInt(), int(pid));
        const QByteArray status = readAll(QStringLiteral("/proc/%1/status").arg(pid));
        QVERIFY2(status.contains("SigBlk:\t0000000000000000\n"), status.constData());

        // Ended, it is waited for: no zombie stays behind.
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), 20'000);
    }

    void cannotStart() {
        const std::optional<QString> missing = launchDetached(QStringLiteral("/nonexistent/program"), {});
        QVERIFY(missing);
        QVERIFY2(missing->contains(QLatin1String("/nonexistent/program")), qPrintable(*missing));
        QTemporaryDir dir;
        const QString plain = dir.filePath(QStringLiteral("plain"));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        QVERIFY(launchDetached(plain, {}));
    }
};

QTEST_GUILESS_MAIN(TestLaunchDetached)
#include "TestLaunchDetached.moc"
