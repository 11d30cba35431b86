#pragma once

#include "app/common/Keychain.h"
#include "app/envvault/EnvBridge.h"
#include "app/envvault/EnvStore.h"
#include "platform/Clock.h"
#include "platform/Uuid.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <utility>

// What the environment-key tests share.

// Makes this process use a Keychain service of this run alone, so that no item an earlier run left
// is found; false when the service was fixed already (it is, at its first use).
[[nodiscard]] inline bool useOwnKeychainService(const char* test) {
    const QString service = QStringLiteral("app.delmar.arkel.ctest.") + QLatin1String(test) +
                            QLatin1Char('-') + upperUuid(newUuid()) + QStringLiteral(".test");
    qputenv("ARKEL_KEYCHAIN_SERVICE", service.toUtf8());
    return Keychain::service() == service;
}

// Lists `keys` in the index and puts their values into the Keychain; a null value lists a name without
// an item. The names go to `names`, for the clean-up.
inline bool storeKeys(const QList<std::pair<QString, QByteArray>>& keys, QStringList& names) {
    QList<EnvEntry> entries;
    const QDateTime now = Clock::shared().now();
    for (const auto& [name, value] : keys) {
        entries.append(
            {name, QStringLiteral("g"), EnvEntry::Kind::value, now, now, std::nullopt, std::nullopt});
        names.append(name);
        if (!value.isNull() && !Keychain::setData(value, EnvStore::account(name))) return false;
    }
    return EnvStore::save(entries);
}

inline void removeKeys(QStringList& names) {
    for (const QString& name : std::as_const(names))
        (void)Keychain::setData({}, EnvStore::account(name));
    names.clear();
}

inline QCoro::Task<bool> answerAtOnce(bool granted) {
    co_return granted;
}

// Bridge options whose owner answers at once, counting the prompts in `asked` when given.
inline EnvBridge::Options ownerAnswering(bool granted, std::atomic<int>* asked = nullptr) {
    EnvBridge::Options options;
    options.ownerCheck = [granted, asked](QString) {
        if (asked) ++*asked;
        return answerAtOnce(granted);
    };
    return options;
}
