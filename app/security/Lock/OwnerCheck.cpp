#include "app/security/Lock.h"

#include "app/common/Keychain.h"
#include "app/common/L10n.h"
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
        qWarning("%s", qUtf8Printable(refusal(answer.detail, isRussian())));
    co_return answer.outcome == OwnerAuth::Outcome::confirmed;
}

QString refusal(const QString& why, bool russianInterface) {
    return fillPlaceholders(localized(QStringLiteral("Проверка владельца отклонена: %@"), russianInterface),
                            {why});
}

} // namespace OwnerCheck
