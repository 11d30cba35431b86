/*
 * Maps a class name and a message to a plain function, so that a caller needs only the two texts
 * to run it. One table serves the whole process, and add(), remove() and send() each take its
 * mutex before touching it.
 */
#include "kit/basics/Runtime.h"

#include <QHash>

#include <mutex>

namespace {

struct Registry {
    std::mutex lock;
    QHash<QString, QHash<QString, LMRuntime::Handler>> classes;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

namespace LMRuntime {

void add(const QString& className, const QString& message, Handler handler) {
    Registry& r = registry();
    const std::lock_guard guard(r.lock);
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
        // An unknown message and a handler stored as null both give nullptr here, and send() then
        // returns false.
        handler = cls->value(message, nullptr);
    }
    // Called outside the lock: a handler may register classes of its own.
    if (handler == nullptr) return false;
    handler();
    return true;
}

} // namespace LMRuntime
