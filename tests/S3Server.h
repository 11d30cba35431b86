#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

// A loopback S3 server for the lifetime of the object: npm's s3rver behind the front in tests/s3
// (which decodes restic's aws-chunked uploads), on a free port of 127.0.0.1, storing into a temporary
// folder. Path-style addresses: s3:<endpoint>/<bucket>/<prefix> for restic, or any S3 client with
// this endpoint; an R2 place is the same server with region "auto". Buckets not named at the start are
// made by the clients (restic init does). The front ends with the object, and by itself when the test
// process dies (its standard input closes).
//
//     if (const QString missing = S3Server::missing(); !missing.isEmpty()) QSKIP(qPrintable(missing));
//     S3Server s3({QStringLiteral("bucket")});
//     QVERIFY2(s3.running(), qPrintable(s3.error()));
//     place.endpoint = s3.endpoint();   // "http://127.0.0.1:PORT"
//     keys = {s3.accessKeyId(), s3.secretAccessKey()};
class S3Server {
public:
    struct AccessKey {
        QString id;
        QString secret;
    };

    // Empty when the server can start here; otherwise why not (no Node.js).
    static QString missing() {
        return node().isEmpty() ? QStringLiteral("Node.js (node) is not installed") : QString();
    }

    // The folder of the front and its node_modules (installed by scripts/deps.sh).
    static QString harnessDir() { return QDir::cleanPath(QStringLiteral(FIXTURES_DIR "/../s3")); }

    // Starts at once; `running()` tells whether it came up within `limitMs`, `error()` why not.
    // With `lockApi` (a Cloudflare API fake) deletes under its enabled lock rules are refused.
    explicit S3Server(const QStringList& buckets = {}, const QList<AccessKey>& extraKeys = {},
                      int limitMs = 60'000, const QString& lockApi = {}, const QString& lockToken = {}) {
        if (!m_folder.isValid()) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        const QString program = node();
        if (program.isEmpty()) {
            m_error = missing();
            return;
        }
        const QString dir = harnessDir();
        if (!QFileInfo::exists(dir + QStringLiteral("/node_modules/s3rver/package.json"))) {
            m_error = QStringLiteral("s3rver is not installed in %1 (scripts/deps.sh installs it)").arg(dir);
            return;
        }
        QStringList arguments{dir + QStringLiteral("/front.js"), QStringLiteral("--directory"),
                              m_folder.filePath(QStringLiteral("data")), QStringLiteral("--exit-with-stdin")};
        for (const QString& bucket : buckets)
            arguments << QStringLiteral("--bucket") << bucket;
        for (const AccessKey& key : extraKeys)
            arguments << QStringLiteral("--access-key") << key.id + QLatin1Char(':') + key.secret;
        if (!lockApi.isEmpty()) {
            arguments << QStringLiteral("--lock-api") << lockApi;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("S3_FRONT_LOCK_TOKEN"), lockToken);
            m_process.setProcessEnvironment(env);
        }
        QDir().mkpath(m_folder.filePath(QStringLiteral("data")));
        m_process.setWorkingDirectory(dir);
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
        if (!m_process.waitForStarted(limitMs)) {
            m_error = m_process.errorString();
            return;
        }

        // The front's first line tells where it listens.
        QByteArray line;
        const QDeadlineTimer deadline(limitMs);
        while (!line.contains('\n') && m_process.state() == QProcess::Running && !deadline.hasExpired()) {
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            line += m_process.readAllStandardOutput();
        }
        m_rest = line.mid(line.indexOf('\n') + 1);
        line = line.left(line.indexOf('\n'));
        const QJsonObject ready = QJsonDocument::fromJson(line.trimmed()).object();
        m_endpoint = ready.value(QLatin1String("endpoint")).toString();
        m_accessKey = {ready.value(QLatin1String("accessKeyId")).toString(),
                       ready.value(QLatin1String("secretAccessKey")).toString()};
        m_buckets = buckets;
        if (m_endpoint.isEmpty()) {
            m_process.waitForFinished(1000);
            m_error = QStringLiteral("the S3 server did not start: ") +
                      QString::fromUtf8(line + m_process.readAllStandardError()).trimmed();
            stop();
        }
    }

    ~S3Server() { stop(); }
    S3Server(const S3Server&) = delete;
    S3Server& operator=(const S3Server&) = delete;

    bool running() const { return !m_endpoint.isEmpty() && m_process.state() == QProcess::Running; }
    const QString& error() const { return m_error; }

    // "http://127.0.0.1:PORT": a place's endpoint, or rclone's.
    const QString& endpoint() const { return m_endpoint; }
    // s3rver's own key ("S3RVER" / "S3RVER"); keys given at the start work as well.
    const QString& accessKeyId() const { return m_accessKey.id; }
    const QString& secretAccessKey() const { return m_accessKey.secret; }
    // The buckets made at the start.
    const QStringList& buckets() const { return m_buckets; }
    // restic's address of a repository in the bucket.
    QString repository(const QString& bucket, const QString& prefix = {}) const {
        return QStringLiteral("s3:") + m_endpoint + QLatin1Char('/') + bucket +
               (prefix.isEmpty() ? QString() : QLatin1Char('/') + prefix);
    }
    // Whether anything was stored in the bucket (s3rver keeps a bucket as a folder).
    bool hasBucket(const QString& bucket) const {
        return QFileInfo(m_folder.filePath(QStringLiteral("data/") + bucket)).isDir();
    }

    // The deletes refused under a lock so far, as "<bucket>/<key>".
    QStringList refusals() {
        m_rest += m_process.readAllStandardOutput();
        QStringList found;
        for (const QByteArray& raw : m_rest.split('\n')) {
            const QJsonValue refused = QJsonDocument::fromJson(raw).object().value(QLatin1String("refused"));
            if (refused.isString()) found << refused.toString();
        }
        return found;
    }

    // Ends the server: standard input closed first, so it stops by itself; killed when it does not.
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    static QString node() {
        QString found = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (found.isEmpty()) found = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
        return found;
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_error;
    QString m_endpoint;
    AccessKey m_accessKey;
    QStringList m_buckets;
    QByteArray m_rest;
};
