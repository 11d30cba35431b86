/*
 * Turns the device tab's state into plain display values and runs listing, pairing and revocation
 * as coroutines over that state. Methods change m_state and then emit changed(), after which a
 * listener reads form() again. Pairing and revocation must first pass Lock::unlock; a revocation
 * that passes it ends in reload(), as does finishPairing(). The model can be destroyed while a
 * coroutine is suspended, so a QPointer check has to stand between a co_await and the next use of
 * a member.
 */
#include "app/devices/DevicesModel.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/security/Lock.h"
#include "platform/Text.h"

#include <QPointer>

namespace {

QString failure(const QString& text) {
    return localized(QStringLiteral("Ошибка")) + QStringLiteral(": ") + text;
}

} // namespace

DevicesModel::Form DevicesModel::form(const State& state) {
    Form f;
    if (state.devices)
        for (const Device& device : *state.devices)
            f.rows.append(row(device));
    // A listing with no devices still counts as a listing: it gives no rows and no spinner. Only a
    // missing one spins.
    f.spinner = !state.devices.has_value();
    f.pairEnabled = !trimmedName(state.name).isEmpty() && !state.busy;
    f.panel = state.pairing.has_value();
    if (state.pairing) {
        f.qr = state.pairing->qr;
        f.codeShown = state.showCode;
        // The code stays out of the form until revealCode() has run, so a view cannot show it
        // early by mistake.
        if (state.showCode) f.code = state.pairing->code;
    }
    f.message = state.message;
    f.confirming = state.confirm.has_value();
    return f;
}

DevicesModel::Row DevicesModel::row(const Device& device) {
    Row r;
    r.symbol = device.user == QLatin1String("arkel-device") ? QStringLiteral("iphone")
                                                            : QStringLiteral("laptopcomputer");
    r.title = device.host;
    if (device.isThisMac) r.title += QStringLiteral(" · ") + localized(QStringLiteral("этот Мак"));
    r.created = device.created;
    r.revocable = !device.isThisMac;
    return r;
}

QString DevicesModel::trimmedName(const QString& name) {
    return Text::trimmedBlanks(name);
}

DevicesModel::DevicesModel(QObject* parent)
    : QObject(parent) {}

QCoro::Task<> DevicesModel::reload() {
    const QPointer<DevicesModel> self(this);
    const Devices::Listing listing = co_await Devices::list(Engine::shared().devicesContext());
    if (!self) co_return;
    // The rows are replaced even when the listing reports errors, which also ends the spinner. A
    // listing without errors leaves the message alone, so the outcome text set by revoke()
    // outlasts the reload that follows it.
    m_state.devices = listing.devices;
    if (!listing.errors.isEmpty()) m_state.message = failure(listing.errors.join(QStringLiteral("; ")));
    emit changed();
}

void DevicesModel::setName(const QString& name) {
    m_state.name = name;
    emit changed();
}

QCoro::Task<> DevicesModel::pair() {
    // The busy flag keeps a second click from starting another pairing while the first is
    // suspended.
    if (m_state.busy || trimmedName(m_state.name).isEmpty()) co_return;
    const QPointer<DevicesModel> self(this);
    m_state.busy = true;
    m_state.message.reset();
    emit changed();
    const QString reason = localized(QStringLiteral("Подключить телефон"));
    const bool granted = co_await Lock::unlock(reason, true);
    if (!self) co_return;
    // A refused check sets no message; it only falls through to clearing busy.
    if (granted) {
        const Result<Devices::Pairing> pairing =
            co_await Devices::pair(Engine::shared().devicesContext(), trimmedName(m_state.name));
        if (!self) co_return;
        if (pairing.ok()) {
            m_state.pairing = pairing.value();
            m_state.showCode = false;
            m_state.name.clear();
        } else {
            m_state.message = failure(pairing.error());
        }
    }
    m_state.busy = false;
    emit changed();
}

void DevicesModel::revealCode() {
    if (!m_state.pairing) return;
    m_state.showCode = true;
    emit changed();
}

QCoro::Task<> DevicesModel::finishPairing() {
    m_state.pairing.reset();
    m_state.showCode = false;
    emit changed();
    co_await reload();
}

void DevicesModel::askRevoke(qsizetype row, const Device& shown) {
    // With two devices listed, row 2 is out of range, and row 1 passes only if it still equals
    // `shown`.
    if (!m_state.devices || row < 0 || row >= m_state.devices->size() || m_state.devices->at(row) != shown ||
        shown.isThisMac)
        return;
    m_state.confirm = shown;
    emit changed();
}

void DevicesModel::cancelRevoke() {
    m_state.confirm.reset();
    emit changed();
}

QCoro::Task<> DevicesModel::revoke() {
    if (!m_state.confirm) co_return;
    // Copied before the reset, which closes the question and makes a second call return at once.
    const Device device = *m_state.confirm;
    m_state.confirm.reset();
    emit changed();
    const QPointer<DevicesModel> self(this);
    const QString reason = localized(QStringLiteral("Отозвать доступ"));
    const bool granted = co_await Lock::unlock(reason, true);
    if (!self || !granted) co_return;
    const std::optional<QString> refused =
        co_await Devices::revoke(Engine::shared().devicesContext(), device);
    if (!self) co_return;
    // A value here is the refusal's text, shown as it is; none means the device was revoked.
    m_state.message = refused.value_or(localized(QStringLiteral(
        "Доступ отозван. Если на устройстве были ключи облака — выпустите новые в «Местах».")));
    emit changed();
    co_await reload();
}
