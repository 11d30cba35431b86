#include "SelfTest.h"

#include "L10n.h"

#include <cstdio>

namespace SelfTest {

QCoro::Task<int> run(QStringList arguments) {
    Q_UNUSED(arguments);
    std::fputs(
        qUtf8Printable(localized(QStringLiteral("Самопроверки в этой сборке ещё нет.")) + QLatin1Char('\n')),
        stderr);
    co_return 2;
}

} // namespace SelfTest
