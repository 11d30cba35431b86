#pragma once

#include <QObject>

#include <functional>
#include <memory>

class DesktopLook;

// The desktop's accessibility display settings that override the glass look: reduced transparency
// takes the glass away, increased contrast strengthens the outlines.
class SystemLook final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY changed)
    Q_PROPERTY(bool increaseContrast READ increaseContrast NOTIFY changed)

public:
    struct Settings {
        bool reduceTransparency = false;
        bool increaseContrast = false;
        bool operator==(const Settings&) const = default;
    };
    // Where the settings are read from.
    using Source = std::function<Settings()>;

    static SystemLook& shared();
    ~SystemLook() override;

    bool reduceTransparency() const { return m_reduceTransparency; }
    bool increaseContrast() const { return m_increaseContrast; }

    // Replaces the desktop as the source of the settings (a test's stand-in); an empty source
    // restores the desktop. Takes effect at creation or at the next `refresh()`.
    static void setSource(Source source);
    // Reads the settings again, as on the desktop's change notice, then applies the glass look again.
    void refresh();

signals:
    void changed();

private:
    SystemLook();
    Settings read() const;

    bool m_reduceTransparency = false;
    bool m_increaseContrast = false;
    // Keeps the desktop's change notice registered for the object's life.
    std::unique_ptr<DesktopLook> m_token;
};
