#pragma once

#include <chrono>
#include <functional>

class Clipboard;
class QString;

// The one way a secret reaches the clipboard: marked for clipboard managers as a secret, and cleared
// after a minute unless something else was copied meanwhile. A secret still there when the
// application quits is cleared then, so that it is not handed on to a clipboard manager at exit.
namespace SecretClipboard {

inline constexpr std::chrono::milliseconds clearAfter = std::chrono::seconds(60);

// `cleared` runs once the minute is over, whether the clipboard was cleared or had changed.
void copy(const QString& text, std::function<void()> cleared = {});
// The same on another clipboard and with another delay, for tests.
void copy(Clipboard& clipboard, const QString& text, std::function<void()> cleared,
          std::chrono::milliseconds delay);

} // namespace SecretClipboard
