/*
 * Holds the suite's module table and looks rows up in it. makeCatalogue writes each module as one
 * call of row, with small helpers for the role and agent lists, and all() keeps the finished list
 * for the life of the program. find and findBundle walk that list from the top and hand back a
 * copy of the matching row, so a caller can change its copy without touching the table.
 */
#include "kit/hub/Velta.h"

namespace {

using S = LMModule::Start;

QStringList both() {
    return {QStringLiteral("main"), QStringLiteral("second")};
}
// For modules that belong to the main role alone: six of the rows use this list, and the other
// eleven use both().
QStringList mainOnly() {
    return {QStringLiteral("main")};
}
// Rows with no agents pass an empty list instead of calling this.
QStringList labels(std::initializer_list<const char*> names) {
    QStringList out;
    for (const char* name : names)
        out << QString::fromUtf8(name);
    return out;
}

// Takes the fields by position, and the first nine are all plain text, so two swapped texts still
// compile and only show up as wrong data. In the "lumora" row, for example, the three empty texts
// after the project are app, exe and bundle, in that order. The last two flags are fold, then
// live: "os" has false, true and "zev" has true, false.
LMModule row(const char* id, const char* ru, const char* en, const char* about, const char* symbol,
             const char* project, const char* app, const char* exe, const char* bundle, S start,
             QStringList agents, std::optional<int> port, std::optional<QString> parent, QStringList roles,
             bool fold, bool live) {
    // The braces fill LMModule's fields in the order they are declared, so a field added or moved
    // there needs the same change here. The texts are read as UTF-8 because many of them are
    // Cyrillic.
    return LMModule{QString::fromUtf8(id),
                    QString::fromUtf8(ru),
                    QString::fromUtf8(en),
                    QString::fromUtf8(about),
                    QString::fromUtf8(symbol),
                    QString::fromUtf8(project),
                    QString::fromUtf8(app),
                    QString::fromUtf8(exe),
                    QString::fromUtf8(bundle),
                    start,
                    std::move(agents),
                    port,
                    std::move(parent),
                    std::move(roles),
                    fold,
                    live};
}

// Ids and non-empty bundles are unique across the rows, and a new row should keep them so, because
// the lookups stop at the first match. An id need not resemble the project or the process name:
// the row for TESSA is found as "zev", and the one for project "miravel" as "studio". Only service
// and timer rows list agents.
QList<LMModule> makeCatalogue() {
    // One name for an absent port or parent, which have different optional types. In the "pelora"
    // row it stands for the port, and the parent after it is "zev", the id of another row.
    const std::nullopt_t none = std::nullopt;
    // clang-format off
    return {
        row("lumora", "Люмора", "Lumora", "Общее ядро: оформление, реестр, знания",
            "circle.hexagongrid.fill", "lumora", "", "", "", S::core, {}, none, none, both(), true, true),
        row("os", "Вельта Делмара", "Delmar OS", "Один вход: витрина, модули, обновления",
            "square.grid.3x3.fill", "delmar-os", "Delmar OS", "delmar-os", "app.delmar.os", S::service,
            labels({"app.delmar.os"}), none, none, both(), false, true),
        row("agent", "Агент вельты", "Delmar Agent", "Защищённые папки для всех программ — один доступ",
            "internaldrive.fill", "lumora", "Delmar Agent", "delmar-agent", "", S::service,
            labels({"app.delmar.agent"}), none, none, both(), true, true),
        row("zev", "TESSA", "TESSA", "Очередь задач и раздача по аккаунтам",
            "tray.full.fill", "tessa-works", "TESSA", "TESSA", "app.delmar.tessa", S::service,
            labels({"app.delmar.zev.server", "app.delmar.watchdog"}), 4747, none, mainOnly(), true, false),
        row("pelora", "На телефон", "To Phone", "Telegram-бот: задачи и отчёты из любого места",
            "paperplane.fill", "tessa-works", "", "", "", S::part, {}, none, QStringLiteral("zev"),
            mainOnly(), true, true),
        row("wardel", "Вардел", "Wardel", "Надзиратель: % и текущий шаг задач, Mac и iPhone",
            "eye.fill", "wardel", "Вардел", "wardel", "app.delmar.wardel", S::service,
            labels({"app.delmar.wardel.core"}), none, none, mainOnly(), true, false),
        row("axis-os", "Axis OS", "Axis OS", "База знаний студии",
            "brain.head.profile", "axis-os", "Axis OS", "axis_os_bar", "app.delmar.axis-os", S::service,
            labels({"app.delmar.axis-os"}), 4949, none, both(), true, true),
        row("kordan", "Кордан", "Node", "Второй Мак: синхронизация и общая сеть",
            "point.3.filled.connected.trianglepath.dotted", "kordan", "Кордан", "kordan", "app.delmar.kordan",
            S::login, {}, none, none, both(), true, true),
        row("kestrin", "Кестрин", "Installer", "Ставит игры и программы на телефоны",
            "iphone.and.arrow.forward", "kestrin", "Кестрин", "kestrin", "app.delmar.kestrin", S::login,
            {}, 4791, none, both(), true, true),
        row("marven", "Марвен-мост", "Marven Bridge", "Шифрованный доступ к Маку с телефона",
            "antenna.radiowaves.left.and.right", "marven", "Марвен-мост", "marven-mac", "app.delmar.marven.mac",
            S::demand, {}, none, none, mainOnly(), true, true),
        row("tovrin", "Пульт", "Remote", "Удалённое управление",
            "av.remote.fill", "tovrin", "Пульт", "tovrin", "app.delmar.tovrin", S::demand,
            {}, none, none, both(), true, true),
        row("tarnel", "Тарнел", "Setup", "Настройка нового Мака и проверка вельты",
            "wrench.and.screwdriver.fill", "tarnel", "Тарнел", "tarnel", "app.tarnel", S::demand,
            {}, none, none, both(), true, true),
        row("studio", "Миравель", "Miravel", "Живые помощницы",
            "person.crop.circle.badge.plus", "miravel", "Миравель", "miravel", "app.delmar.miravel", S::login,
            {}, none, none, both(), true, true),
        row("lisanta", "Лисанта", "Lisanta", "Помощница в углу экрана",
            "sparkles", "lisanta", "Lisanta", "Lisanta", "app.delmar.lisanta", S::demand,
            {}, none, none, both(), true, true),
        row("voltana", "Батарея", "Battery", "Заряд, время, ватты, здоровье и история за день",
            "battery.100percent.bolt", "voltana", "Батарея", "voltana", "app.delmar.voltana", S::login,
            {}, none, none, both(), false, true),
        row("garvel", "Гарвел", "Keeper",
            "Слежка и восстановление, антирасточительство, скрипты для ручных операций",
            "eye.fill", "garvel", "Гарвел", "garvel", "app.delmar.garvel", S::service,
            labels({"app.delmar.garvel", "app.delmar.garvel.app"}), 4766, none, mainOnly(), true, true),
        row("tallyra", "Табло экономии", "Savings Board",
            "Токены до и после экономии, $ в день, расходы платных сервисов",
            "chart.line.downtrend.xyaxis", "tallyra", "", "", "", S::timer,
            labels({"app.delmar.tallyra-stats"}), none, none, mainOnly(), true, true),
    };
    // clang-format on
}

} // namespace

const QList<LMModule>& LMModule::all() {
    // A function-local static: built once, safely across threads.
    static const QList<LMModule> rows = makeCatalogue();
    return rows;
}

// The match is exact and case-sensitive: "zev" finds its row, while "Zev" or "TESSA" finds
// nothing.
std::optional<LMModule> LMModule::find(const QString& id) {
    for (const LMModule& m : all())
        if (m.id == id) return m;
    return std::nullopt;
}

std::optional<LMModule> LMModule::findBundle(const QString& bundle) {
    // Without the emptiness test an empty text would match the first row that has no bundle, which
    // is "lumora".
    for (const LMModule& m : all())
        if (!m.bundle.isEmpty() && m.bundle == bundle) return m;
    return std::nullopt;
}
