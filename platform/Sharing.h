#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A system service that hands a file to a nearby device (AirDrop on a Mac). Linux desktops have none,
// so `airdrop()` gives nothing unless a test put a stand-in in its place.
class SharingService {
public:
    struct Outcome {
        bool ok = false;
        // The person closed the window without choosing.
        bool cancelled = false;
        // Why it failed, as the service says it.
        QString error;
    };

    virtual ~SharingService() = default;
    virtual bool canShare(const QString& path) const = 0;
    // Opens the service's window for `path`; `done` comes once, on the calling thread.
    virtual void share(const QString& path, std::function<void(Outcome)> done) = 0;
};

namespace Sharing {

// A new AirDrop service; none on this system.
[[nodiscard]] std::unique_ptr<SharingService> airdrop();
// Tests: what `airdrop()` makes from now on; an empty function restores the system's (none).
void setAirdrop(std::function<std::unique_ptr<SharingService>()> make);

} // namespace Sharing
