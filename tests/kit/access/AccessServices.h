#pragma once

#include <QProcess>
#include <QTest>

#include <memory>

// The desktop services' stand-ins, served on this run's session bus by a second program; ended with
// the object.
class StandIns {
public:
    explicit StandIns(const QStringList& services) {
        m_process.setProgram(QStringLiteral(ACCESS_STAND_INS));
        m_process.setArguments(services);
        m_process.start();
        if (!m_process.waitForStarted()) return;
        while (m_process.state() == QProcess::Running) {
            if (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line == "ready") {
                    m_ready = true;
                    return;
                }
                m_output += line + '\n';
                continue;
            }
            if (!m_process.waitForReadyRead(10'000)) return;
        }
    }
    ~StandIns() {
        m_process.kill();
        m_process.waitForFinished();
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    bool ready() const { return m_ready; }
    // What the stand-ins recorded so far, one call a line.
    QByteArray output() {
        m_process.waitForReadyRead(50);
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    bool m_ready = false;
};

inline bool hasSessionBus() {
    return !qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty();
}
