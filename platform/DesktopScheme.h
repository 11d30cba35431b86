#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QDBusServiceWatcher;
class QDBusVariant;

// The desktop's light or dark preference: the freedesktop portal's appearance setting, or GNOME's
// interface setting where no portal runs. Follows both as they change, and a portal that starts later.
// Main thread only.
class DesktopScheme final : public QObject {
    Q_OBJECT

public:
    DesktopScheme();
    ~DesktopScheme() override;
    static DesktopScheme& shared();

    // The desktop asks applications for a dark appearance.
    bool prefersDark() const;

signals:
    // The preference may have changed.
    void changed();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void readPortal();
    static void gnomeChanged(void* settings, char* key, void* self);

    // The portal's value (1 dark, 2 light, 0 no preference); none while no portal answers.
    std::optional<uint> m_portal;
    QDBusServiceWatcher* m_watcher = nullptr;
    void* m_gnome = nullptr; // GSettings*, when GNOME's schema is installed
};
