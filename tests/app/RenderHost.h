#pragma once

#include "kit/glass/AuroraBackground.h"
#include "kit/glass/GlassLook.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <set>

// A view on the aurora of the main window, rendered offscreen in the light and the dark theme to PNG
// files in the build folder, for people to look at.
class RenderHost {
public:
    RenderHost(QWidget* view, QSize size)
        : m_view(view) {
        auto* layout = new QVBoxLayout(&m_aurora);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        m_aurora.resize(size);
    }

    QWidget& aurora() { return m_aurora; }

    // Shows the window; false when it never showed (within a bound far above what a busy machine needs).
    [[nodiscard]] bool show() {
        m_aurora.show();
        return QTest::qWaitForWindowExposed(&m_aurora, kExposeLimit);
    }

    // The picture in `theme` ("light" or "dark"); null when the window never showed.
    QImage grab(const QString& theme) {
        GlassLook::shared().setTheme(theme);
        if (!show()) return {};
        QCoreApplication::processEvents();
        return m_aurora.grab().toImage();
    }

    // Renders both themes to `folder`/<name>-<theme>.png; false when one could not be made.
    [[nodiscard]] bool renderBoth(const QString& folder, const QString& name) {
        if (!QDir().mkpath(folder)) return false;
        for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            const QImage image = grab(theme);
            if (image.isNull() || !image.save(folder + QLatin1Char('/') + name + QLatin1Char('-') + theme +
                                              QStringLiteral(".png")))
                return false;
        }
        return true;
    }

    // The distinct colours of `widget`'s own area in the last theme's picture.
    static std::set<QRgb> colours(QWidget& widget) {
        const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::set<QRgb> found;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                found.insert(image.pixel(x, y));
        return found;
    }

private:
    static constexpr int kExposeLimit = 60'000;
    AuroraBackground m_aurora;
    QWidget* m_view;
};
