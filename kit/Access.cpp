/*
 * Keeps two process-wide states, the interface language and a table of handlers found by class
 * name and then message, each behind its own mutex. Both are function-local statics, built on
 * first use. A send looks its handler up under the lock and runs it on the calling thread after
 * release.
 */
#include "Access.h"

#include "Languages.h"

#include <QHash>

#include <mutex>

namespace {

struct LanguageState {
    std::mutex lock;
    QString value = LMAccess::languageFor(preferredLanguages());
};

LanguageState& languageState() {
    static LanguageState state;
    return state;
}

struct Registry {
    std::mutex lock;
    QHash<QString, QHash<QString, LMRuntime::Handler>> classes;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

namespace LMAccess {

QString languageFor(const QStringList& preferredLanguages) {
    // Only the first preference counts: "de" followed by "ru" gives "en", as does an empty list.
    const QString first = preferredLanguages.value(0, QStringLiteral("en"));
    if (first.startsWith(QLatin1String("ru"))) return QStringLiteral("ru");
    if (first.startsWith(QLatin1String("id")) || first.startsWith(QLatin1String("in")))
        return QStringLiteral("id");
    return QStringLiteral("en");
}

QString language() {
    LanguageState& state = languageState();
    const std::lock_guard guard(state.lock);
    return state.value;
}

void setLanguage(const QString& language) {
    LanguageState& state = languageState();
    const std::lock_guard guard(state.lock);
    // Stored as given, without being mapped through languageFor.
    state.value = language;
}

} // namespace LMAccess

namespace LMRuntime {

void add(const QString& className, const QString& message, Handler handler) {
    Registry& r = registry();
    const std::lock_guard guard(r.lock);
    // Adding the same class and message again replaces the earlier handler.
    r.classes[className].insert(message, handler);
}

void remove(const QString& className) {
    Registry& r = registry();
    const std::lock_guard guard(r.lock);
    r.classes.remove(className);
}

bool send(const QString& className, const QString& message) {
    Handler handler = nullptr;
    {
        Registry& r = registry();
        const std::lock_guard guard(r.lock);
        const auto cls = r.classes.constFind(className);
        if (cls == r.classes.cend()) return false;
        // Copied out so the call needs nothing from the table; a remove after the unlock does not
        // stop a handler already fetched.
        handler = cls->value(message, nullptr);
    }
    // Called outside the lock: a handler may register classes of its own.
    if (handler == nullptr) return false;
    handler();
    return true;
}

} // namespace LMRuntime
