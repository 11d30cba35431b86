#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <optional>

// The ten screens of the main window, in sidebar order.
enum class Tab { places, sources, history, restore, passwords, keys, env, devices, security, settings };

namespace Tabs {
// Every tab in sidebar order.
const std::array<Tab, 10>& all();
// The tab whose raw value is exactly `raw` (case-sensitive); none for any other text.
std::optional<Tab> fromRaw(const QString& raw);
// The raw value, also the sidebar id and the value of ARKEL_OPEN_TAB.
QString id(Tab tab);
// The Russian title, or its English text outside a Russian interface; computed at each read.
QString title(Tab tab);
QString title(Tab tab, bool russian);
// The symbol name, resolved through platform/Symbols.
QString symbol(Tab tab);
} // namespace Tabs

// The window's one navigation state: which tab it shows and whether it shows the lock screen.
// Main thread only.
class Nav : public QObject {
    Q_OBJECT
public:
    static Nav& shared();

    Tab tab() const { return m_tab; }
    bool locked() const { return m_locked; }
    void setTab(Tab tab);
    void setLocked(bool locked);

signals:
    void changed();

private:
    Nav() = default;
    Tab m_tab = Tab::places;
    // The first opening after launch asks the owner once setup is done.
    bool m_locked = true;
};
