#pragma once

#include "app/common/Keychain.h"
#include "tests/HelperProgram.h"

#include <QFile>
#include <QString>

#include <memory>

// Cloud places served by real restic from folder repositories: a restic stand-in in the helpers
// folder maps each S3 address to the folder `repos`/<bucket>_<prefix>. Buckets named "broken…" refuse
// to open; for "vanishing…" the Keychain account named in the file `vanishingFile` leaves the keyring
// while a key is added. Each test executable that uses it needs a folder of its own (HelperProgram).
class S3StandIn {
public:
    S3StandIn(const QString& repos, const QString& vanishingFile)
        : m_program(QStringLiteral("restic"), script(repos, vanishingFile)) {}

    static QByteArray script(const QString& repos, const QString& vanishingFile) {
        return QByteArrayLiteral("#!/bin/bash\n"
                                 "repo=${RESTIC_REPOSITORY#s3:}; repo=${repo#*://}; repo=${repo#*/}\n"
                                 "bucket=${repo%%/*}\n"
                                 "export RESTIC_REPOSITORY='") +
               QFile::encodeName(repos) +
               QByteArrayLiteral(
                   "'/${repo//\\//_}\n"
                   "case $bucket in broken*) echo 'Fatal: bucket refused the request' >&2; exit 1;; esac\n"
                   "if [ \"$1 $2\" = 'key add' ]; then case $bucket in vanishing*)\n"
                   "  DBUS_SESSION_BUS_ADDRESS='") +
               qgetenv("DBUS_SESSION_BUS_ADDRESS") + QByteArrayLiteral("' secret-tool clear service '") +
               Keychain::service().toUtf8() + QByteArrayLiteral("' account \"$(cat '") +
               QFile::encodeName(vanishingFile) +
               QByteArrayLiteral("')\";;\n"
                                 "esac; fi\n"
                                 "args=(); while [ $# -gt 0 ]; do [ \"$1\" = -o ] && { shift 2; continue; }; "
                                 "args+=(\"$1\"); shift; done\n"
                                 "exec /usr/bin/restic \"${args[@]}\"\n");
    }

private:
    HelperProgram m_program;
};
