/*
 * Holds the strip's small decisions: which position to store, whether the strip starts in a given
 * program, and whether the battery module's own icon is showing. LMStripReloads joins a burst of
 * change reports into a single delayed reload.
 */
#include "kit/menushell/MenuStrip.h"
#include "platform/Clock.h"

#include <QProcessEnvironment>
#include <QVariant>

namespace LMStripRules {

QString positionKey(const QString& name) {
    return QStringLiteral("NSStatusItem Preferred Position ") + name;
}

std::optional<double> positionToStore(const QVariant& stored, double position) {
    const QMetaType::Type type = QMetaType::Type(stored.typeId());
    const bool number = type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int ||
                        type == QMetaType::LongLong || type == QMetaType::UInt ||
                        type == QMetaType::ULongLong;
    // A stored number outside notChosenPositions is respected, and nullopt tells the caller to
    // write nothing. A missing value, a text or a listed number gives way to `position`.
    if (number) {
        const double v = stored.toDouble();
        if (std::find(std::begin(notChosenPositions), std::end(notChosenPositions), v) ==
            std::end(notChosenPositions))
            return std::nullopt;
    }
    return position;
}

bool startsIn(const std::optional<QString>& bundle, const QProcessEnvironment& env) {
    // A missing bundle id compares unequal as well, so it gives false.
    if (bundle != QStringLiteral("app.delmar.os")) return false;
    // Just the exact value "0" switches the strip off; an empty value or "false" leaves it on.
    return !(env.contains(QStringLiteral("LM_STRIP")) &&
             env.value(QStringLiteral("LM_STRIP")) == QLatin1String("0"));
}

bool batteryIconShown(const QList<LMMenuBarIconRecord>& registered, const QStringList& hidden,
                      const std::function<bool(const LMMenuBarIconRecord&)>& alive) {
    const QString battery = QStringLiteral("app.delmar.voltana");
    // The first live record of that bundle decides; records without a positive pid are passed
    // over.
    for (const LMMenuBarIconRecord& r : registered)
        if (r.bundle == battery && r.pid > 0 && alive(r)) return !hidden.contains(battery);
    return false;
}

} // namespace LMStripRules

LMStripReloads::LMStripReloads(std::function<void()> reload)
    : m_reload(std::move(reload)) {}

LMStripReloads::~LMStripReloads() = default;

void LMStripReloads::changed() {
    // The wait runs from the first change and later ones do not extend it: changes at 0, 300 and
    // 600 ms give one reload at 700 ms.
    if (m_pending) return;
    m_pending = true;
    // A reload may report a change at once: the timer that runs it must outlive its own action.
    m_spent = std::move(m_timer);
    m_timer = Clock::shared().after(std::chrono::milliseconds(700), [this] {
        // Cleared before the reload, so a change reported while it runs schedules another one and
        // is not lost.
        m_pending = false;
        m_reload();
    });
}
