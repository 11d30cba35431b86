#pragma once

#include "app/common/L10n.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

// Lets the work a screen started when shown (the key vault's search of the folders) end before the
// screen goes, so that nothing of it is left over when the test ends.
inline void settle(const QWidget* page) {
    const QString searching = localized(QStringLiteral("Найдено")) + QStringLiteral(": …");
    const auto busy = [&] {
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (label->text().startsWith(searching)) return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!busy(), 60'000);
}
