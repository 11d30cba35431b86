/*
 * Stacks widgets in a padded column on one window, shows it and grabs it as a picture. The
 * constructor sets the theme on the shared look, which keeps it after the sheet is gone, so
 * callers set it back.
 */
#pragma once

#include "kit/components/Skins.h"
#include "kit/look/Look.h"

#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// Views on the look's own background in the light or dark theme, drawn into a picture.
class Sheet {
public:
    explicit Sheet(bool dark) {
        Look::shared().setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        lmLook(&m_sheet, true);
        m_column = new QVBoxLayout(&m_sheet);
        m_column->setContentsMargins(16, 16, 16, 16);
        m_column->setSpacing(12);
    }
    template <typename W> W* add(W* widget) {
        m_column->addWidget(widget);
        return widget;
    }
    QImage render(QSize size) {
        m_column->addStretch(1);
        m_sheet.resize(size);
        m_sheet.show();
        // A window that isn't exposed in time gives a null image, which callers check for.
        if (!QTest::qWaitForWindowExposed(&m_sheet)) return {};
        return m_sheet.grab().toImage();
    }
    QWidget& widget() { return m_sheet; }

private:
    QWidget m_sheet;
    QVBoxLayout* m_column;
};
