#include "app/passwords/Passwords.h"

#include <QUrl>

namespace Domains {

namespace {

// The strict parse takes printable ASCII only: a blank or any other character means no address.
bool parsable(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F) return false;
    return true;
}

QString hostOf(const QString& trimmed) {
    if (!parsable(trimmed)) return trimmed;
    const QString address =
        trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("https://") + trimmed;
    const QUrl url(address, QUrl::StrictMode);
    const QString host = url.isValid() ? url.host() : QString();
    return host.isEmpty() ? trimmed : host;
}

} // namespace

QString normalize(const QString& site) {
    const QString trimmed = site.trimmed();
    if (trimmed.isEmpty()) return QString();
    QString host = hostOf(trimmed).toLower();
    if (host.startsWith(QLatin1String("www."))) host.remove(0, 4);
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

} // namespace Domains
