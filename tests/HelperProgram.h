#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

// A stand-in for an outside program, put into the application's helpers folder (the first place
// restic and rclone are looked up) for the lifetime of the object. Each test executable that uses it
// has a folder of its own, so parallel tests never see each other's stand-ins.
class HelperProgram {
public:
    static QString folder() { return QCoreApplication::applicationDirPath() + QStringLiteral("/helpers"); }

    HelperProgram(const QString& name, const QByteArray& script, bool executable = true)
        : m_path(folder() + QLatin1Char('/') + name) {
        QDir().mkpath(folder());
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(script);
        file.close();
        QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) mode |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        file.setPermissions(mode);
    }
    ~HelperProgram() {
        QFile::remove(m_path);
        QDir().rmdir(folder());
    }
    HelperProgram(const HelperProgram&) = delete;
    HelperProgram& operator=(const HelperProgram&) = delete;

    const QString& path() const { return m_path; }

private:
    QString m_path;
};
