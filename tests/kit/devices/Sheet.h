#pragma once

#include "kit/components/Skins.h"

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// A window in the current look holding `view` with a margin, as a host app places it, shown offscreen
// at `size`.
struct DeviceSheet {
    QWidget widget;

    DeviceSheet(QWidget* view, QSize size) {
        lmLook(&widget, true);
        auto* column = new QVBoxLayout(&widget);
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(view);
        column->addStretch(1);
        widget.resize(size);
        widget.show();
    }

    [[nodiscard]] bool exposed() { return QTest::qWaitForWindowExposed(&widget); }
    // What the window shows once every pending event is handled.
    QImage picture() {
        QCoreApplication::processEvents();
        return widget.grab().toImage();
    }
};

// The column "theme" with a row for light and one for dark.
inline void themeRows() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QStringLiteral("light");
    QTest::newRow("dark") << QStringLiteral("dark");
}
