#include "app/security/Lock.h"

#include "app/common/Keychain.h"
#include "platform/OwnerAuth.h"

#include <QtGlobal>

// Apart from the lock, which follows the engine's settings: a command-line verb asks the owner with
// this alone.
namespace OwnerCheck {

QCoro::Task<bool> confirm(QString reason) {
    if (Keychain::isTestService()) co_return qgetenv("ARKEL_TEST_OWNER") == "yes";
    const OwnerAuth::Answer answer = co_await OwnerAuth::confirm(reason);
    // The reason for anything other than a plain yes or no goes to the log.
    if (answer.outcome == OwnerAuth::Outcome::unavailable)
        qWarning("Owner check refused: %s", qUtf8Printable(answer.detail));
    co_return answer.outcome == OwnerAuth::Outcome::confirmed;
}

} // namespace OwnerCheck
