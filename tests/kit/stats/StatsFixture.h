#pragma once

#include "kit/hub/VeltaSupervisor.h"
#include "tests/kit/KitFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The statistics files the tests read, from tests/fixtures/stats/: the clock of KitFixture stands at the
// time `full.json` was written.
inline QString statsFixture(const QString& name) {
    return QStringLiteral(FIXTURES_DIR "/stats/") + name + QStringLiteral(".json");
}

inline bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A home of its own (HOME) and a system applications folder of its own; `installMonitor` puts a bundle
// of the monitor app's identifier into the home's Applications folder, whose program writes `mark`.
class MonitorHome {
public:
    explicit MonitorHome(const QString& folder)
        : m_home(folder + QStringLiteral("/home"))
        , m_saved(qgetenv("HOME"))
        , m_tools(LMLiveSystem::tools()) {
        QDir().mkpath(m_home + QStringLiteral("/Applications"));
        QDir().mkpath(folder + QStringLiteral("/system-apps"));
        qputenv("HOME", QFile::encodeName(m_home));
        LMLiveSystem::Tools tools = m_tools;
        tools.systemApplications = folder + QStringLiteral("/system-apps");
        LMLiveSystem::setTools(tools);
    }
    ~MonitorHome() {
        qputenv("HOME", m_saved);
        LMLiveSystem::setTools(m_tools);
    }
    MonitorHome(const MonitorHome&) = delete;
    MonitorHome& operator=(const MonitorHome&) = delete;

    QString home() const { return m_home; }
    QString mark() const { return m_home + QStringLiteral("/opened"); }

    // `identifier` in a bundle named `name`.app.
    bool install(const QString& name, const QByteArray& identifier) const {
        const QString bundle = m_home + QStringLiteral("/Applications/") + name + QStringLiteral(".app");
        const QString program = bundle + QStringLiteral("/Contents/MacOS/monitor");
        return writeFile(
                   bundle + QStringLiteral("/Contents/Info.plist"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>" +
                       identifier +
                       "</string><key>CFBundleExecutable</key><string>monitor</string></dict></plist>\n") &&
               writeFile(program, "#!/bin/sh\necho started > '" + QFile::encodeName(mark()) + "'\n") &&
               QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool installMonitor() const { return install(QStringLiteral("Ostrel"), "app.delmar.ostrel"); }

private:
    QString m_home;
    QByteArray m_saved;
    LMLiveSystem::Tools m_tools;
};
