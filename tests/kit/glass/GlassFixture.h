#pragma once

#include "tests/Renders.h"

#include "kit/glass/GlassL10n.h"
#include "kit/glass/GlassLook.h"
#include "kit/glass/SystemLook.h"
#include "platform/Defaults.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// A defaults domain of its own for each test function and data row.
inline QString currentTestDomain() {
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag()) name += QLatin1Char('-') + QString::fromUtf8(tag);
    return name.replace(QLatin1Char(' '), QLatin1Char('_'));
}

// The glass module set up as the vault application does (prefix "arkel.", English texts), over a
// throw-away defaults folder and a stand-in for the desktop's accessibility settings. Make it before
// anything touches the shared look.
class GlassFixture {
public:
    explicit GlassFixture(const QString& standardDomain) {
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(m_dir.path()));
        Defaults::setStandardDomain(standardDomain);
        GlassL10n::setRu(false);
        GlassLook::setKeyPrefix(QStringLiteral("arkel."));
        SystemLook::setSource([this] { return m_system; });
    }
    ~GlassFixture() { SystemLook::setSource({}); }
    GlassFixture(const GlassFixture&) = delete;
    GlassFixture& operator=(const GlassFixture&) = delete;

    QString folder() const { return m_dir.path(); }

    // As if the desktop announced new settings.
    void setSystem(bool reduceTransparency, bool increaseContrast) {
        m_system = {reduceTransparency, increaseContrast};
        SystemLook::shared().refresh();
    }

private:
    QTemporaryDir m_dir;
    SystemLook::Settings m_system;
};
