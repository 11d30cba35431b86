#pragma once

#include <QString>

#include <functional>
#include <memory>

// Notices between the programs of one login session: a name and an object text, sent as a signal on
// the session bus to whoever listens. Nothing is delivered back to a sender that does not listen.
namespace Notices {

// Sends the notice; false when there is no session bus.
bool post(const QString& name, const QString& object);

// Ends the watch when destroyed.
class Watch {
public:
    virtual ~Watch() = default;
};

// Calls `action` on the calling thread (which needs an event loop) for every notice whose name and
// object both equal the given ones exactly. None when there is no session bus.
[[nodiscard]] std::unique_ptr<Watch> observe(const QString& name, const QString& object,
                                             std::function<void()> action);
// The same for every notice of that name, whatever its object.
[[nodiscard]] std::unique_ptr<Watch> observeAny(const QString& name, std::function<void()> action);

} // namespace Notices
