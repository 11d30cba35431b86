/*
 * Keeps the kit's texts in a table by language and key, and writes numbers and dates in Russian or
 * US form. The table and the current language live in one state object, built on first use from
 * the constant lists below and the system's preferred languages. Functions that touch that state
 * take its mutex, and a text lookup falls back from the current language to Russian and then to
 * the key. Number formatting reads the language at most once, then works on decimal digits of its
 * own, taking only the separators from the locale.
 */
#include "kit/basics/Strings.h"

#include "kit/basics/Runtime.h"
#include "platform/Languages.h"
#include "platform/PlatformWords.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

namespace {

// The fields are filled by position, so a new row must keep the order key, Russian, English;
// swapped texts would still compile. A %1 inside a text is left as it is by the lookup, so it has
// to stand in both languages for the caller to fill in.
struct Entry {
    const char* key;
    const char* ru;
    const char* en;
};

// Russian and English side by side, in the order the table is built.
// clang-format off
const Entry kTexts[] = {
    {"single.running", "LMSingleInstance: уже запущено (pid %1) — вторая копия выходит", "LMSingleInstance: already running (pid %1) — the second copy exits"},
    {"single.taken", "LMSingleInstance: замок %1 занят — вторая копия выходит", "LMSingleInstance: the lock %1 is taken — the second copy exits"},
    {"single.unopened", "LMSingleInstance: замок %1 не открывается — вместо него замок без файла", "LMSingleInstance: the lock %1 does not open — a lock without a file takes its place"},
    {"look.presets", "Готовые темы", "Presets"},
    {"look.custom", "Свои цвета", "Your colors"},
    {"look.hue", "Оттенок", "Hue"},
    {"look.glass", "Прозрачность фона", "Background transparency"},
    {"look.tint", "Окраска фона", "Background tint"},
    {"look.theme", "Тема", "Theme"},
    {"look.system", "Как в системе", "System"},
    {"look.light", "Светлая", "Light"},
    {"look.dark", "Тёмная", "Dark"},
    {"look.together", "Вместе со всей вельтой", "Together with all apps"},
    {"look.together.note", "Тема меняется сразу во всех программах. Выключите — у этой программы будет свой вид.", "The theme changes in every app at once. Turn off to give this app its own look."},
    {"look.tab.image", "Фон", "Backdrop"},
    {"look.undo", "Откатить", "Undo"},
    {"look.title.panel", "Оформление", "Appearance"},
    {"look.gear", "Оформление всей вельты", "Appearance of the whole Velta suite"},
    {"look.mine", "Мои", "Mine"},
    {"look.mine.save", "Сохранить как мой пресет", "Save as my preset"},
    {"look.mine.name", "Название", "Name"},
    {"look.mine.empty", "Настрой всё как нравится и сохрани — пресет появится здесь и на телефоне.", "Set everything up and save it: the preset appears here and on the phone."},
    {"look.mine.del", "Удалить", "Delete"},
    {"look.own.accent", "Свой акцент", "Own accent"},
    {"look.own.bg", "Свой фон", "Own background"},
    {"look.own.ink", "Свой текст", "Own text"},
    {"look.own.off", "Убрать", "Remove"},
    {"look.own.fixed", "Цвет чуть сдвинут, чтобы читался", "Colour shifted slightly to stay readable"},
    {"look.own.ratio", "Контраст текста", "Text contrast"},
    {"look.auto", "По времени", "By time"},
    {"look.font", "Шрифт", "Font"},
    {"look.working", "Индикатор «Работает»", "“Working” indicator"},
    {"look.image.none", "Без картинки", "No picture"},
    {"look.image.pick", "Своя из файла…", "From file…"},
    {"look.image.gen", "Сгенерировать", "Generate"},
    {"look.image.prompt", "Опиши фон: «море на рассвете»", "Describe it: “sea at dawn”"},
    {"look.image.blur", "Размытие", "Blur"},
    {"look.image.veil", "Затемнение под текст", "Dim under text"},
    {"look.image.note", "Текст сам подстраивается под любую картинку.", "Text adapts to any picture by itself."},
    {"look.image.notool", "Нет инструмента генерации на этом Маке.", "No generation tool on this Mac."},
    {"look.image.fail", "Не получилось нарисовать. Проверь интернет и остаток на счёте fal.ai.", "Could not draw the picture. Check the connection and the balance left on fal.ai."},
    {"look.image.wait", "Рисую…", "Drawing…"},
    {"look.image.badfile", "Этот файл не открывается как картинка.", "This file does not open as a picture."},
    {"look.note", "Текст остаётся чётким: прозрачным становится только фон.", "Text stays crisp: only the background becomes transparent."},
    {"look.reset", "Как было", "Reset"},
    {"look.own", "Свой", "Custom"},
    {"look.title", "Оформление", "Appearance"},
    {"look.main", "Основные", "Main"},
    {"look.tab.themes", "Темы", "Themes"},
    {"look.tab.color", "Цвет", "Color"},
    {"look.tab.text", "Текст", "Text"},
    {"look.tab.shape", "Форма", "Shape"},
    {"look.accent", "Акцент", "Accent"},
    {"look.text", "Размер текста", "Text size"},
    {"look.contrast", "Контраст", "Contrast"},
    {"look.radius", "Скругления", "Corners"},
    {"look.density", "Плотность", "Density"},
    {"look.compact", "Плотно", "Compact"},
    {"look.normal", "Обычно", "Normal"},
    {"look.roomy", "Просторно", "Roomy"},
    {"look.preview", "Так будет выглядеть", "Preview"},
    {"look.pv.title", "Пример окна", "Sample window"},
    {"look.pv.body", "Обычный текст в программе", "Regular text in the app"},
    {"look.pv.dim", "подпись · 5,9 ГБ", "caption · 5.9 GB"},
    {"look.pv.button", "Кнопка", "Button"},
    {"look.pv.second", "Ещё", "More"},
    {"look.pv.toggle", "Переключатель", "Toggle"},
    {"look.text.note", "Меняется текст во всём окне, а не только здесь.", "Changes text in the whole window, not just here."},
    {"look.contrast.note", "Чётче подписи и обводка, меньше прозрачности.", "Crisper captions and borders, less transparency."},
    {"about.version", "Версия", "Version"},
    {"about.velta", "Сделано на основе «Люмора»", "Built on «Lumora»"},
    {"about.title", "О программе", "About"},
    {"settings.title", "Настройки", "Settings"},
    {"common.quit", "Выйти", "Quit"},
    {"common.open", "Открыть", "Open"},
    {"common.copy", "Копировать", "Copy"},
    {"common.copied", "Скопировано", "Copied"},
    {"common.cancel", "Отмена", "Cancel"},
    {"common.ok", "Готово", "Done"},
    {"common.error", "Ошибка", "Error"},
    {"common.settings", "Настройки…", "Settings…"},
    {"menu.look", "Вид…", "Appearance…"},
    {"menu.look.hint", "Тема, прозрачность, цвет", "Theme, transparency, color"},
    {"menu.search", "Найти программу", "Find an app"},
    {"menu.search.empty", "Ничего не найдено", "Nothing found"},
    {"onboarding.skip", "Пропустить", "Skip"},
    {"onboarding.next", "Дальше", "Next"},
    {"onboarding.start", "Начать", "Start"},
    {"signal.excellent", "отличный", "excellent"},
    {"signal.good", "хороший", "good"},
    {"signal.fair", "средний", "fair"},
    {"signal.weak", "слабый", "weak"},
    {"modules.title", "Модули", "Modules"},
    {"modules.empty", "У модулей нет настроек.", "Modules have no settings."},
    {"economy.saving", "Экономия", "Savings"},
    {"economy.tokens", "Токены", "Tokens"},
    {"economy.perDay", "/день", "/day"},
    {"economy.collecting", "копим данные", "collecting data"},
    {"economy.spend", "расходы", "spend"},
    {"economy.old", "данные старые", "data is old"},
    {"economy.perTask", "На задачу", "Per task"},
    {"economy.perDayLong", "В день", "Per day"},
    {"economy.tasks", "Задач", "Tasks"},
    {"economy.since", "«после» с", "after since"},
    {"economy.services", "Платные сервисы", "Paid services"},
    {"economy.day", "сегодня", "today"},
    {"economy.week", "неделя", "week"},
    {"economy.month", "месяц", "month"},
    {"economy.left", "осталось", "left"},
    {"economy.open", "Открыть табло экономии", "Open savings board"},
    {"rollback.menu", "Откатить к предыдущей версии", "Roll back to an earlier version"},
    {"rollback.none", "Откатить к предыдущей версии — бекапов пока нет", "Roll back to an earlier version — no backups yet"},
    {"rollback.reveal", "Показать бекапы в файловом менеджере", "Show backups in the file manager"},
};

// Only part of the keys is here. With "id" as the language, "look.reset" gives "Atur ulang", while
// "look.theme" has no row and comes out in Russian as "Тема". A key added here should also exist
// in the list above, or other languages show the bare key.
const std::pair<const char*, const char*> kIndonesian[] = {
    {"modules.title", "Modul"},
    {"modules.empty", "Modul tidak punya pengaturan."},
    {"look.reset", "Atur ulang"},
    {"common.error", "Kesalahan"},
    {"menu.look", "Tampilan…"},
    {"menu.look.hint", "Tema, transparansi, warna"},
    {"menu.search", "Cari program"},
    {"menu.search.empty", "Tidak ada"},
    {"economy.saving", "Hemat"},
    {"economy.tokens", "Token"},
    {"economy.perDay", "/hari"},
    {"economy.collecting", "mengumpulkan data"},
    {"economy.spend", "biaya"},
    {"economy.old", "data lama"},
    {"economy.perTask", "Per tugas"},
    {"economy.perDayLong", "Per hari"},
    {"economy.tasks", "Tugas"},
    {"economy.since", "sesudah sejak"},
    {"economy.services", "Layanan berbayar"},
    {"economy.day", "hari ini"},
    {"economy.week", "minggu"},
    {"economy.month", "bulan"},
    {"economy.left", "sisa"},
    {"economy.open", "Buka papan hemat"},
    {"rollback.menu", "Kembali ke versi sebelumnya"},
    {"rollback.none", "Kembali ke versi sebelumnya — belum ada cadangan"},
    {"rollback.reveal", "Tampilkan cadangan di pengelola berkas"},
};
// clang-format on

LM::Table makeTable() {
    LM::Texts ru;
    LM::Texts en;
    LM::Texts id;
    // One pass fills both languages, so Russian and English start with the same set of keys.
    // Inserting replaces, so if a key stood twice in the list, the later row would win.
    for (const Entry& e : kTexts) {
        ru.insert(QString::fromUtf8(e.key), QString::fromUtf8(e.ru));
        en.insert(QString::fromUtf8(e.key), QString::fromUtf8(e.en));
    }
    for (const auto& [key, text] : kIndonesian)
        id.insert(QString::fromUtf8(key), QString::fromUtf8(text));
    // These codes are what the current language is compared with during a lookup, so they must
    // match the strings given to setLanguage exactly.
    return {{QStringLiteral("ru"), ru}, {QStringLiteral("en"), en}, {QStringLiteral("id"), id}};
}

// The mutex guards both other members. It isn't recursive: code that holds it must not call
// language, table, t or add, or the thread would block on itself.
struct State {
    std::mutex lock;
    // Read once, when the state is built; a later change of the system's languages has no effect
    // here until setLanguage is called.
    QString language = LM::languageFor(preferredLanguages());
    LM::Table table = makeTable();
};

State& state() {
    // A local static is built on the first call, and C++ makes that safe when several threads
    // arrive together. The mutex therefore exists before anyone can lock it.
    static State s;
    return s;
}

QLocale formatLocale(const QString& language) {
    // Two forms only: "ru" gets the Russian one, and "id", like any other code, gets US English
    // separators.
    return QLocale(language == QLatin1String("ru") ? QStringLiteral("ru_RU") : QStringLiteral("en_US"));
}

// The decimal digits of |value| as the shortest text that reads back as the same double, rounded
// half to even at `digits` fraction digits: what a locale-aware number formatter shows.
struct Decimal {
    QString integer;  // at least one digit
    QString fraction; // no trailing zeros
};

// Rounds on the decimal text, not on the binary value, so ties are the ones a reader sees: at 2
// digits 0.125 gives 0.12 and 0.135 gives 0.14. The value must be finite and `digits` not
// negative. The sign is dropped here and put back by num.
Decimal roundedDecimal(double value, int digits) {
    char buf[64];
    // The shortest scientific form has at most 17 significant digits, so 64 characters are enough
    // and the result needs no check. 1234.5 becomes "1.2345e+03". No terminator is written, which
    // is why the string is built up to res.ptr.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string text(buf, res.ptr);
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const int exponent = std::stoi(text.substr(e + 1));
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());

    // All digits with the decimal point after position `point`.
    std::string all = mantissa;
    // For "1.2345e+03" the digits are 12345 and the point falls after the fourth, giving 1234|5.
    int point = exponent + 1;
    if (point <= 0) {
        // Pads small values so that one zero stands before the point: 0.05 has the digit 5 and
        // point -1, gets two zeros and becomes 0|05.
        all.insert(0, static_cast<std::size_t>(-point + 1), '0');
        point = 1;
    } else if (point > static_cast<int>(all.size())) {
        // Pads large round values up to the point: 1000 arrives as the single digit 1 with point 4
        // and gets three zeros.
        all.append(static_cast<std::size_t>(point) - all.size(), '0');
    }

    // The point is at least 1 by now, so at least one digit is always kept, even with `digits` at
    // 0. If there are no more digits than this, nothing is rounded.
    const int keep = point + digits;
    if (keep < static_cast<int>(all.size())) {
        const std::string rest = all.substr(static_cast<std::size_t>(keep));
        all.resize(static_cast<std::size_t>(keep));
        // A leading 5 is a tie only when nothing but zeros follows it: at 0 digits, 2.5 is a tie
        // and 2.51 is above half.
        const bool aboveHalf =
            rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
        const bool half = rest[0] == '5' && !aboveHalf;
        const bool lastOdd = !all.empty() && ((all.back() - '0') % 2 == 1);
        // A tie goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
        if (aboveHalf || (half && lastOdd)) {
            // The carry runs leftwards through nines, across the point as well, since the digits
            // are held without it.
            int i = keep - 1;
            while (i >= 0 && all[static_cast<std::size_t>(i)] == '9')
                all[static_cast<std::size_t>(i--)] = '0';
            if (i >= 0) {
                ++all[static_cast<std::size_t>(i)];
            } else {
                // Every kept digit was a nine, so the number grows by one place and the point
                // moves with it: 9.96 at 1 digit goes from 9|9 to 10|0, which ends as 10.
                all.insert(all.begin(), '1');
                ++point;
            }
        }
    }

    Decimal d;
    d.integer = QString::fromLatin1(all.substr(0, static_cast<std::size_t>(point)));
    std::string fraction = all.substr(static_cast<std::size_t>(point));
    // Makes `digits` an upper limit, not a fixed width: 1.204 at 2 digits is cut to 1.20 and comes
    // out as 1.2.
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    d.fraction = QString::fromLatin1(fraction);
    return d;
}

} // namespace

namespace LM {

QString languageFor(const QStringList& preferredLanguages) {
    // Only the first entry counts: a list of "en", "ru" gives English, and "de" gives English too.
    // "id" is never chosen here; it has to be set.
    if (preferredLanguages.isEmpty() || preferredLanguages.first().startsWith(QLatin1String("ru")))
        return QStringLiteral("ru");
    return QStringLiteral("en");
}

QString language() {
    State& s = state();
    const std::lock_guard guard(s.lock);
    return s.language;
}

void setLanguage(const QString& language) {
    {
        State& s = state();
        // The inner block releases the mutex before the message goes out, so a receiver may call
        // language or t. Sending under the lock would block such a receiver for good.
        const std::lock_guard guard(s.lock);
        // The code is stored unchecked; with one the table lacks, lookups fall through to Russian.
        s.language = language;
    }
    // Areas above that keep a language of their own (the permission texts) follow by name.
    (void)LMRuntime::send(QStringLiteral("LMLanguage"), QStringLiteral("changed"));
}

Table table() {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // The hash is implicitly shared, so the copy is cheap, and later calls to add don't show in
    // it.
    return s.table;
}

QString t(const QString& key) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // The Linux words are for the Russian and English texts; other languages keep theirs.
    const bool ownWords = s.language == QLatin1String("ru") || s.language == QLatin1String("en");
    // constFind leaves the table as it is for an unknown language, where the index operator would
    // add an empty one. The found text is a reference into the table, so the platform wording is
    // applied while the lock is still held and must not call back into the locking functions here.
    if (const auto lang = s.table.constFind(s.language); lang != s.table.cend()) {
        if (const auto text = lang->constFind(key); text != lang->cend())
            return ownWords ? PlatformWords::apply(*text) : *text;
    }
    // Reached when the language or just the key is missing. The text is Russian now, so it gets
    // the platform wording even when the current language is "id".
    if (const auto ru = s.table.constFind(QStringLiteral("ru")); ru != s.table.cend()) {
        if (const auto text = ru->constFind(key); text != ru->cend()) return PlatformWords::apply(*text);
    }
    return key;
}

void add(const Table& texts) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    for (auto lang = texts.cbegin(); lang != texts.cend(); ++lang) {
        // Creates the language if it is new, so a caller can bring in a whole language as well as
        // replace single texts.
        Texts& target = s.table[lang.key()];
        for (auto entry = lang->cbegin(); entry != lang->cend(); ++entry)
            target.insert(entry.key(), entry.value());
    }
}

QString num(double value, int digits) {
    return num(value, digits, language());
}

// Takes no lock, as it uses only its arguments. For 1234567.5 at 1 digit it gives "1 234 567,5" in
// Russian and "1,234,567.5" otherwise.
QString num(double value, int digits, const QString& language) {
    const QLocale locale = formatLocale(language);
    // NaN and infinity must leave before the digits are taken: their text has no exponent, and
    // reading one from it would throw.
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-∞") : QStringLiteral("∞");

    // A negative count becomes 0. The upper limit loses nothing, since the shortest text of a
    // double has fewer fraction digits than that, and it keeps the sum with the point position
    // from overflowing.
    const Decimal d = roundedDecimal(value, std::clamp(digits, 0, 340));
    const QString group = locale.groupSeparator();
    QString out;
    const qsizetype n = d.integer.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A separator goes in wherever the number of digits left is a multiple of three: with 7
        // digits, before the second and the fifth.
        if (i > 0 && (n - i) % 3 == 0) out += group;
        out += d.integer.at(i);
    }
    if (!d.fraction.isEmpty()) out += locale.decimalPoint() + d.fraction;
    // The sign is that of the value before rounding, so -0.4 at 0 digits gives "-0".
    if (std::signbit(value)) out.prepend(QLatin1Char('-'));
    // Done last, so that it also covers the separators taken from the locale.
    out.replace(QChar(0x00A0), QLatin1Char(' '));
    out.replace(QChar(0x202F), QLatin1Char(' '));
    return out;
}

QString date(const QDateTime& date, bool time) {
    const QLocale locale = formatLocale(language());
    // The day is that of the local zone: 23:30 UTC on 1 January shows as 02.01 in a zone three
    // hours ahead. The order and the dots are fixed by the pattern, whatever the language.
    return locale.toString(date.toLocalTime(),
                           time ? QStringLiteral("dd.MM.yyyy HH:mm") : QStringLiteral("dd.MM.yyyy"));
}

QString hostText(const char* key) {
    // Looks at neither the kit's table nor its current language; the installed translators decide
    // the text. No lock is needed.
    return PlatformWords::apply(QCoreApplication::translate("Lumora", key));
}

} // namespace LM
