#pragma once

// What the agent's tests share: file errors in QTest's tables and messages, and short throw-away
// folders, since socket paths end at 103 bytes.

#include "kit/agent/Files.h"

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QTest>

#include <cstdlib>

#include <sys/stat.h>

Q_DECLARE_METATYPE(LMFilesError)

inline char* toString(const LMFilesError& error) {
    static const char* const kinds[] = {"denied", "agent", "io", "needsAgent", "noFullDisk"};
    return QTest::toString(QString::fromLatin1(kinds[int(error.kind)]) + QStringLiteral("(") + error.text +
                           QStringLiteral(")"));
}

// The type and mode of what is at `path`, links not followed; 0 when nothing is there.
inline mode_t typeAndMode(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// A new folder /tmp/<letter>.XXXXXX, removed with its contents when the scope ends.
class ShortDir {
public:
    explicit ShortDir(char letter = 'a') {
        QByteArray name = "/tmp/" + QByteArray(1, letter) + ".XXXXXX";
        if (::mkdtemp(name.data()) != nullptr) m_path = QString::fromLatin1(name);
    }
    ~ShortDir() {
        if (!m_path.isEmpty()) QDir(m_path).removeRecursively();
    }
    ShortDir(const ShortDir&) = delete;
    ShortDir& operator=(const ShortDir&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
};
