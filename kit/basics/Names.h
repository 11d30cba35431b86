#pragma once

#include "platform/Json.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <optional>

// A name held in Russian and in English at once.
struct LMName {
    QString ru;
    QString en;

    LMName() = default;
    // An empty English name takes the Russian one.
    LMName(QString ru, QString en);

    bool operator==(const LMName&) const = default;

    // Whether names show in Russian: starts true when the first preferred language begins with "ru"
    // or there is none.
    static bool russian();
    static void setRussian(bool russian);
    static bool russianFor(const QStringList& preferredLanguages);

    QString current() const;
    QString other() const;
    // "current · other", or the one text when both are the same.
    QString both() const;

    // The running program's display name.
    static QString app();
    // Russian letters spelled in Latin ones (Щука -> Shchuka); everything else is kept.
    static QString latin(const QString& text);
    // A name whose English side is `en` when given and not empty, else the transliteration of `ru`.
    static LMName make(const QString& ru, const std::optional<QString>& en = std::nullopt);

    // "ru" first, then "en".
    Json::Ordered toJson() const;
    // Both "ru" and "en" must be texts; an empty "en" is kept as it is.
    [[nodiscard]] static std::optional<LMName> fromJson(const QJsonObject& object);
};

size_t qHash(const LMName& name, size_t seed = 0) noexcept;
