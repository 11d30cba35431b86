// Which permissions each app of the suite needs, and why.
#include "kit/access/Access.h"
#include "platform/PlatformWords.h"

namespace {

using K = LMAccessKind;
using Why = QHash<QString, QHash<QString, QString>>;

// Turns three UTF-8 literals into a hash keyed by language code. The parameters run en, id, ru,
// while the rows of kTexts in Texts.cpp run ru, en, id. All are plain const char*, so a swapped
// pair still compiles and shows the wrong language.
QHash<QString, QString> say(const char* en, const char* id, const char* ru) {
    // These codes must be spelled as LMAccessNeed::reason looks them up. The literals hold
    // Cyrillic and typographic characters, hence fromUtf8.
    return {{QStringLiteral("en"), QString::fromUtf8(en)},
            {QStringLiteral("id"), QString::fromUtf8(id)},
            {QStringLiteral("ru"), QString::fromUtf8(ru)}};
}

// Builds one table row. The keys of why are plain strings that reason() matches against
// LMAccess::raw(kind), so a misspelled key compiles, is not found, and the row falls back to the
// general text. Leaving why out does the same for every kind in the row.
LMAccessNeed row(const char* bundle, const char* app, QList<LMAccessKind> kinds, Why why = {}) {
    // The values go in by position, so their order has to follow the field order of LMAccessNeed.
    return {QString::fromLatin1(bundle), QString::fromUtf8(app), std::move(kinds), std::move(why)};
}

} // namespace

// Prefers the app's own wording and falls back to the general one. For Кордан and the camera, "id"
// gives the Indonesian text as written, and a language without a text, say "de", gives the English
// one passed through PlatformWords. Кордан's notifications have no own text, so LMAccess::why
// answers.
QString LMAccessNeed::reason(LMAccessKind kind, const QString& language) const {
    // A kind without its own text yields an empty hash here, so the loop below finds nothing and
    // control reaches the general text.
    const QHash<QString, QString> texts = why.value(LMAccess::raw(kind));
    // The first code present wins. With language "en" the list is en, en, ru, and the repeat does
    // no harm. Indonesian text skips PlatformWords.
    for (const QString& code : {language, QStringLiteral("en"), QStringLiteral("ru")})
        if (texts.contains(code))
            return code == QLatin1String("id") ? texts.value(code) : PlatformWords::apply(texts.value(code));
    // The general text takes its language from language(), the same value LMAccess::reason passes
    // in as the parameter.
    return LMAccess::why(kind);
}

namespace LMAccess {

// clang-format off
const QList<LMAccessNeed>& macNeeds() {
    // Built once, on the first call, and shared by reference afterwards. Row order and the order
    // of kinds inside a row become the order of items in overview(), one item per kind: the row of
    // app.delmar.os yields three. Keep each bundle to a single row, because need() stops at the
    // first match, and each kind once per row, because LMAccessItem::id() is built from kind and
    // bundle.
    static const QList<LMAccessNeed> list = {
        row("app.delmar.agent", "Агент вельты", {K::fullDisk}),
        row("app.delmar.os", "Вельта Делмара", {K::localNetwork, K::notifications, K::camera}),
        row("app.delmar.tovrin", "Пульт", {K::notifications, K::localNetwork, K::automation, K::accessibility, K::microphone},
            {{"microphone", say("voice commands for the remote", "perintah suara untuk remot", "голосовые команды пульту")}}),
        row("app.delmar.tessa", "TESSA", {K::notifications, K::localNetwork, K::screen, K::automation},
            {{"screen", say("pictures of the screen for a test report", "gambar layar untuk laporan uji", "снимки экрана для отчёта о проверке")}}),
        row("app.delmar.wardel", "Вардел", {K::fullDisk, K::notifications, K::automation},
            {{"fullDisk", say("to watch every folder for strange changes", "untuk mengawasi setiap folder dari perubahan aneh", "следить за каждой папкой, не меняется ли что-то странно")}}),
        row("app.delmar.kordan", "Кордан", {K::localNetwork, K::notifications, K::camera},
            {{"camera", say("to read a document's QR code", "untuk membaca kode QR dokumen", "читать QR-код документа")}}),
        row("app.delmar.kestrin", "Кестрин", {K::microphone, K::accessibility, K::automation},
            {{"accessibility", say("to type what you dictate into any app", "untuk mengetik dikte ke aplikasi mana pun", "печатать надиктованное в любую программу")}}),
        row("app.delmar.voltana", "Батарея", {K::notifications, K::automation}),
        row("app.delmar.garvel", "Гарвел", {K::localNetwork, K::notifications}),
        row("app.delmar.korvana", "Корвана", {K::screen, K::microphone}),
        row("app.delmar.liren", "Лирен", {K::notifications, K::microphone}),
        row("app.delmar.skvoz", "Сквозь", {K::localNetwork, K::automation}),
        row("app.delmar.tarnel", "Тарнел", {K::fullDisk, K::automation}),
        row("app.delmar.merna", "Мерна", {K::camera, K::microphone}),
        row("app.delmar.fjord", "Фьорд", {K::notifications, K::accessibility}),
        row("app.delmar.echo", "Эхо", {K::localNetwork, K::microphone}),
        row("app.delmar.kadr", "Кадр", {K::screen, K::camera}),
        row("app.delmar.storozh", "Сторож", {K::notifications}),
        row("app.delmar.chasy", "Часы", {K::notifications}),
        row("app.delmar.zametki", "Заметки", {K::notifications}),
        row("app.delmar.lenta", "Лента", {K::notifications}),
        row("app.delmar.svodka", "Сводка", {K::notifications}),
        row("app.delmar.pekar", "Пекарь", {K::notifications}),
        row("app.delmar.most", "Мост", {K::localNetwork}),
        row("app.delmar.prichal", "Причал", {K::localNetwork}),
        row("app.delmar.peredacha", "Передача", {K::localNetwork}),
        row("app.delmar.domovoy", "Домовой", {K::localNetwork}),
        row("app.delmar.klyuchnik", "Ключник", {K::automation}),
        row("app.delmar.sborshchik", "Сборщик", {K::automation}),
        row("app.delmar.poryadok", "Порядок", {K::automation}),
        row("app.delmar.scripts", "Сценарии", {K::automation}),
        row("app.delmar.diktofon", "Диктофон", {K::microphone}),
        row("app.delmar.klavishi", "Клавиши", {K::accessibility}),
        row("app.delmar.kursor", "Курсор", {K::accessibility}),
        row("app.delmar.arkhiv", "Архив", {K::fullDisk}),
        row("app.delmar.snimki", "Снимки", {K::screen}),
    };
    return list;
}

const QList<LMAccessNeed>& phoneNeeds() {
    // Both bundle ids here also stand in macNeeds() with other kinds. need() searches only the Mac
    // list, so a change in these rows does not affect kinds(), reason() or overview().
    static const QList<LMAccessNeed> list = {
        row("app.delmar.os", "Вельта (телефон)", {K::notifications, K::camera},
            {{"camera", say("the Mac's QR code to pair the phone", "kode QR Mac untuk menghubungkan ponsel", "QR-код Мака, чтобы подключить телефон")}}),
        row("app.delmar.tessa", "TESSA (телефон)", {K::camera, K::localNetwork}),
    };
    return list;
}

const QHash<QString, QHash<QString, QString>>& plistTexts() {
    // Full sentences for four kinds; a caller looking up fullDisk, notifications, accessibility or
    // screen finds no entry. The texts are handed out in all three languages at once and do not
    // pass through PlatformWords, unlike those from reason().
    static const QHash<QString, QHash<QString, QString>> map = {
        {"localNetwork", say("To find your phones and Macs on your home Wi-Fi.", "Untuk menemukan ponsel dan Mac kamu di Wi-Fi rumah.", "Чтобы находить твои телефоны и Маки в домашней Wi-Fi.")},
        {"microphone", say("To hear your voice: dictation and voice commands.", "Untuk mendengar suaramu: dikte dan perintah suara.", "Чтобы слышать твой голос: диктовка и голосовые команды.")},
        {"camera", say("To use the camera: phone QR code and video.", "Untuk memakai kamera: kode QR ponsel dan video.", "Чтобы видеть камеру: QR-код телефона и видео.")},
        {"automation", say("To control other apps for you: open a folder, close a simulator.", "Untuk mengendalikan aplikasi lain untukmu: membuka folder, menutup simulator.", "Чтобы управлять другими программами за тебя: открыть папку, закрыть симулятор.")},
    };
    return map;
}
// clang-format on

std::optional<LMAccessNeed> need(const QString& bundle) {
    // An exact, case-sensitive comparison over a short list. The row is returned as a copy, so the
    // caller's value does not refer into the table.
    for (const LMAccessNeed& n : macNeeds())
        if (n.bundle == bundle) return n;
    // Covers every bundle without a row, which callers treat as an ordinary case and not as an
    // error.
    return std::nullopt;
}

QList<LMAccessKind> kinds(const QString& bundle) {
    // A bundle without a row gives an empty list. LMAccess::report relies on that: with no kinds
    // it returns before writing a file.
    const std::optional<LMAccessNeed> n = need(bundle);
    return n ? n->kinds : QList<LMAccessKind>{};
}

// Three ways through: a listed bundle gets its own wording, while no bundle at all and an unlisted
// bundle both end at the general text for the kind.
QString reason(LMAccessKind kind, const std::optional<QString>& bundle) {
    if (bundle)
        if (const std::optional<LMAccessNeed> n = need(*bundle)) return n->reason(kind, language());
    return why(kind);
}

} // namespace LMAccess
