/*
 * Keeps one process-wide factory behind a mutex and calls it for each service asked for.
 */
#include "platform/Sharing.h"

#include <mutex>

namespace {

std::mutex lock;
std::function<std::unique_ptr<SharingService>()> maker;

} // namespace

namespace Sharing {

std::unique_ptr<SharingService> airdrop() {
    const std::lock_guard guard(lock);
    // The factory runs with the lock held, so it must not call setAirdrop() itself.
    return maker ? maker() : nullptr;
}

void setAirdrop(std::function<std::unique_ptr<SharingService>()> make) {
    const std::lock_guard guard(lock);
    maker = std::move(make);
}

} // namespace Sharing
