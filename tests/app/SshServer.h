/*
 * Runs the test SFTP server's script as a child process and keeps what it reports. call() waits
 * for the script to end, reads its name=value output lines into the public fields and returns the
 * exit code; hostKey() reads a key file from the same folder. The destructor goes by the port
 * field to tell whether there is a server to stop.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

// The private SFTP server of scripts/sshd-test.sh; stopped when the object goes.
class SshServer {
public:
    explicit SshServer(QString dir)
        : m_dir(std::move(dir)) {}
    ~SshServer() {
        // A port is known once a call has reported one; without it no stop is sent.
        if (!port.isEmpty()) (void)call(QStringLiteral("stop"));
    }
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // The script's exit code (77: cannot run here).
    [[nodiscard]] int call(const QString& command) {
        QProcess script;
        script.start(QStringLiteral("/bin/bash"),
                     {QStringLiteral(FIXTURES_DIR "/../../scripts/sshd-test.sh"), command, m_dir});
        if (!script.waitForFinished(60'000)) return -1;
        for (const QString& line :
             QString::fromUtf8(script.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            // Takes all that follows the first equals sign, so a value may contain that sign
            // itself: home=/a=b gives /a=b.
            const QString value = line.section(QLatin1Char('='), 1);
            if (line.startsWith(QLatin1String("port="))) port = value;
            if (line.startsWith(QLatin1String("user="))) user = value;
            if (line.startsWith(QLatin1String("password="))) password = value;
            if (line.startsWith(QLatin1String("home="))) home = value;
        }
        if (script.exitCode() != 0) qWarning("%s", script.readAllStandardError().constData());
        return script.exitCode();
    }
    // The server's host key as a known_hosts line names it: type and key.
    QString hostKey() const { return QString::fromUtf8(hostKeyFile()).section(QLatin1Char(' '), 0, 1); }

    QString port, user, password, home;

private:
    QByteArray hostKeyFile() const {
        QFile file(m_dir + QStringLiteral("/host_ed25519.pub"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_dir;
};
