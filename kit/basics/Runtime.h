#pragma once

#include <QString>

// Classes that other parts of a program reach only by name at run time, the way the single-instance
// guard starts the first-run permission flow ("LMAccessFirstRunStarter", message "start"). A class
// that is not part of the program is simply absent.
namespace LMRuntime {

using Handler = void (*)();

// Makes `handler` answer `message` sent to the class `className`; a later entry replaces an earlier.
void add(const QString& className, const QString& message, Handler handler);
// Removes every message of `className`.
void remove(const QString& className);
// Sends `message` to `className`. False when no such class or message is registered.
bool send(const QString& className, const QString& message);

} // namespace LMRuntime
