#pragma once

#include "platform/Uuid.h"

#include <QMap>
#include <QProcess>
#include <QStringList>

// The keyring as `secret-tool`, an independent client of the same Secret Service, sees it.

// What it sees of the items with this service and account: how many, and the fields of the last one ("path",
// "label", "created", "secret", "attribute.<name>", ...).
struct Listing {
    int count = 0;
    QMap<QString, QString> fields;
};

inline QByteArray secretTool(const QStringList& args, const QByteArray& input = {},
                             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("secret-tool"), args);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(60'000);
    // The tool prints the attributes on its error channel.
    return tool.readAllStandardOutput() + tool.readAllStandardError();
}

inline Listing search(const QString& service, const QString& account,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    Listing listing;
    const QByteArray output =
        secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), service,
                    QStringLiteral("account"), account},
                   {}, env);
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            ++listing.count;
            listing.fields.insert(QStringLiteral("path"), line);
        } else if (const qsizetype eq = line.indexOf(QLatin1String(" = ")); eq > 0) {
            listing.fields.insert(line.left(eq), line.mid(eq + 3));
        }
    }
    return listing;
}

// Creates an item the way another program of the same schema would, with a label and an
// attribute of its own.
inline bool storeElsewhere(const QString& service, const QString& account, const QByteArray& value,
                           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    secretTool({QStringLiteral("store"), QStringLiteral("--label=Made elsewhere"), QStringLiteral("service"),
                service, QStringLiteral("account"), account, QStringLiteral("xdg:schema"),
                QStringLiteral("app.delmar.Keychain"), QStringLiteral("origin"), QStringLiteral("elsewhere")},
               value, env);
    return search(service, account, env).count == 1;
}

// A name no other test run uses.
inline QString unique(const char* what) {
    return QString::fromLatin1(what) + QLatin1Char('-') + upperUuid(newUuid());
}
