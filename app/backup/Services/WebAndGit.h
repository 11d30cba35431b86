#pragma once

// What the outside-service files share; not part of the public face.

#include "app/backup/Services.h"
#include "app/common/L10n.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <optional>

namespace ServiceCommon {

// A secret that goes into a header must be one line of printable text, else it could end the
// header early and add others.
inline bool headerSafe(const QString& secret) {
    if (secret.isEmpty()) return false;
    return std::none_of(secret.begin(), secret.end(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The body as JSON when its top level is an object or an array.
[[nodiscard]] inline std::optional<QJsonValue> parseJson(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (document.isObject()) return QJsonValue(document.object());
    if (document.isArray()) return QJsonValue(document.array());
    return std::nullopt;
}

inline QStringList nonEmptyLines(const QString& text) {
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QString trimmedOf(const QString& text, const QString& characters) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text[begin]))
        ++begin;
    while (end > begin && characters.contains(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Our own environment for git calls that only read; git never waits for a typed password.
inline Environment readEnvironment() {
    Environment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys())
        env.insert(name, system.value(name));
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    return env;
}

// One finished git call.
struct GitRun {
    RunResult result;
    // Ended by us because it ran out of time.
    bool timedOut = false;

    bool succeeded() const { return result.code == 0 && !timedOut; }
    // What went wrong, for the person.
    QString failure() const {
        return timedOut ? localized(QStringLiteral("git не закончил работу вовремя")) : result.shortError();
    }
};

// Runs /usr/bin/git; a call still running after `timeout` is ended and marked as timed out.
[[nodiscard]] QCoro::Task<GitRun> git(QStringList arguments, Environment env,
                                      std::chrono::milliseconds timeout);

// The address of the repository's origin; git fails without one.
[[nodiscard]] QCoro::Task<GitRun> originAddress(QString repository);

} // namespace ServiceCommon
