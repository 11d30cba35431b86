#pragma once

#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "platform/Paths.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>

// What the engine benchmarks share: a private data folder and test keyring service (set before the
// engine is first used), the repository password in the keyring and in a file for restic run directly.
class EngineBench {
public:
    static inline const QString password = QStringLiteral("bench password");

    EngineBench()
        : m_dir(Paths::temporary() + QStringLiteral("/bench-XXXXXX")) {
        qputenv("ARKEL_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.bench.test");
    }

    // False, with the reason printed, when the benchmark cannot run here; `skipped` tells whether
    // that is a missing keyring (not a failure).
    bool prepare(const char* name, bool& skipped) {
        skipped = false;
        if (!m_dir.isValid()) return false;
        if (!Keychain::set(password, KeychainAccount::repositoryPassword)) {
            std::printf("%s benchmark skipped: no Secret Service to hold the repository password\n", name);
            skipped = true;
            return false;
        }
        return writeFile(passwordFile(), password.toUtf8());
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString passwordFile() const { return m_dir.filePath(QStringLiteral("password")); }

    // The environment the engine gives restic, with the password from the file instead of a pipe.
    QProcessEnvironment resticEnvironment() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), Paths::home());
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
        env.insert(QStringLiteral("RESTIC_CACHE_DIR"), Restic::cacheDir());
        env.insert(QStringLiteral("RESTIC_PROGRESS_FPS"), QStringLiteral("0.5"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("RESTIC_PASSWORD_FILE"), passwordFile());
        return env;
    }

private:
    QTemporaryDir m_dir;
};
