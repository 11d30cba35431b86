/*
 * Judges saved logins and words the verdicts. `audit` makes two passes: the first counts how many
 * logins carry each password, the second turns a login into zero to three findings, with `isWeak`
 * deciding on strength. A finding holds a login id and a kind, and its identifier, raw name and
 * localized sentence are worked out from those on demand.
 */
#include "app/passwords/Passwords.h"

#include "app/common/L10n.h"
#include "platform/Text.h"
#include "platform/Uuid.h"

#include <QHash>

QString Advice::rawValue(Kind kind) {
    switch (kind) {
    case Kind::weak:
        return QStringLiteral("weak");
    case Kind::reused:
        return QStringLiteral("reused");
    case Kind::old:
        return QStringLiteral("old");
    }
    return QString();
}

// Searches through `rawValue`, so the two directions cannot disagree. A new kind has to join this
// list too, or its raw name reads back as nothing.
std::optional<Advice::Kind> Advice::kindFromRaw(const QString& raw) {
    for (const Kind kind : {Kind::weak, Kind::reused, Kind::old})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

QString Advice::id() const {
    return upperUuid(login) + QLatin1Char('-') + rawValue(kind);
}

QString Advice::text() const {
    switch (kind) {
    case Kind::weak:
        return localized(QStringLiteral(
            "Слабый пароль: его легко подобрать. Нажмите «Сгенерировать» и смените его на сайте."));
    case Kind::reused:
        return localized(QStringLiteral("Этот же пароль стоит на другом сайте. Если один сайт взломают, "
                                        "откроют оба — поставьте разные."));
    case Kind::old:
        return localized(QStringLiteral("Пароль не меняли больше года. Лучше сменить."));
    }
    return QString();
}

namespace PasswordAudit {

namespace {

// 365 days of 86,400,000 ms each.
constexpr qint64 kOldMSecs = 31'536'000'000;
constexpr double kStrongBits = 60;
constexpr qsizetype kShortest = 10;

} // namespace

const QSet<QString>& common() {
    static const QSet<QString> set{
        QStringLiteral("123456"),     QStringLiteral("123456789"), QStringLiteral("12345678"),
        QStringLiteral("password"),   QStringLiteral("qwerty"),    QStringLiteral("qwerty123"),
        QStringLiteral("111111"),     QStringLiteral("123123"),    QStringLiteral("1234567890"),
        QStringLiteral("000000"),     QStringLiteral("abc123"),    QStringLiteral("password1"),
        QStringLiteral("iloveyou"),   QStringLiteral("admin"),     QStringLiteral("welcome"),
        QStringLiteral("letmein"),    QStringLiteral("monkey"),    QStringLiteral("dragon"),
        QStringLiteral("qwertyuiop"), QStringLiteral("1q2w3e4r"),  QStringLiteral("zaq12wsx"),
        QStringLiteral("football"),   QStringLiteral("sunshine"),  QStringLiteral("princess"),
        QStringLiteral("passw0rd"),   QStringLiteral("superman"),
    };
    return set;
}

bool isWeak(const QString& password) {
    // The lookup is in lower case, so entries of the set must be lower case: "Password1" is found
    // as "password1". Length alone is not enough: ten lower-case letters give about 47 bits and
    // stay weak, thirteen give about 61 and pass.
    return Text::graphemeCount(password) < kShortest || common().contains(password.toLower()) ||
           PasswordGenerator::entropyBits(password) < kStrongBits;
}

QList<Advice> audit(const QList<Login>& logins, const QDateTime& now) {
    QHash<QString, int> carriers;
    for (const Login& login : logins)
        if (!login.password.isEmpty()) ++carriers[login.password];
    QList<Advice> findings;
    for (const Login& login : logins) {
        if (login.password.isEmpty()) continue;
        if (isWeak(login.password)) findings.append({login.id, Advice::Kind::weak});
        // The count includes this login itself, so two means one other login has exactly the same
        // password.
        if (carriers.value(login.password) >= 2) findings.append({login.id, Advice::Kind::reused});
        if (login.updated.msecsTo(now) > kOldMSecs) findings.append({login.id, Advice::Kind::old});
    }
    return findings;
}

} // namespace PasswordAudit
