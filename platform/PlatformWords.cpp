#include "platform/PlatformWords.h"

#include <QStringList>

#include <iterator>

namespace PlatformWords {

namespace {

// Mac → computer (declined as the sentence has it), Keychain → keyring (GNOME's "Связка ключей"
// stays), Touch ID and the Mac password → the account password (the one owner check here), Finder →
// the file manager, ⌘ → Ctrl, ⌘⇧G → Ctrl+L (the file dialogs' "go to a folder"), a macOS question →
// the check the Linux build runs instead.
// clang-format off
const Row kRows[] = {
    {"ru", "Вход паролем Мака, если Touch ID не сработал", "Вход паролем учётной записи"},
    {"ru", "Замок Touch ID", "Замок паролем учётной записи"},
    {"ru", "Touch ID / пароль", "пароль учётной записи"},
    {"ru", "после Touch ID", "после пароля учётной записи"},
    {"ru", "по Touch ID", "по паролю учётной записи"},
    {"ru", "спросит Touch ID", "спросит пароль учётной записи"},
    {"ru", "На каждый вопрос macOS нажми", "На каждую проверку нажми"},
    {"ru", "после включения macOS попросит перезапустить программу — соглашайся", "после включения перезапусти программу"},
    {"ru", "macOS без прав администратора не отдаёт", "система без прав администратора не отдаёт"},
    {"ru", "из Finder", "из файлового менеджера"},
    {"ru", "в Finder", "в файловом менеджере"},
    {"ru", "Маками", "компьютерами"},
    {"ru", "Макам", "компьютерам"},
    {"ru", "Маков", "компьютеров"},
    {"ru", "Маки", "компьютеры"},
    {"ru", "Маком", "компьютером"},
    {"ru", "Маку", "компьютеру"},
    {"ru", "Маке", "компьютере"},
    {"ru", "Мака", "компьютера"},
    {"ru", "Мак", "компьютер"},
    {"ru", "на Mac", "на компьютере"},
    {"en", "Mac password is used if Touch ID fails", "Unlocks with your account password"},
    {"en", "Touch ID lock", "Account password lock"},
    {"en", "with Touch ID", "with your account password"},
    {"en", "ask for Touch ID", "ask for your account password"},
    {"en", "on each macOS question", "on each check"},
    {"en", "macOS asks to restart the app — agree", "restart the app"},
    {"en", "macOS doesn't show it in advance", "the system doesn't show it in advance"},
    {"en", "macOS does not tell", "the system does not tell"},
    {"en", "Keychain", "the keyring"},
    {"en", "from Finder", "from the file manager"},
    {"en", "in Finder", "in the file manager"},
    {"en", "Macs", "computers"},
    {"en", "Mac", "computer"},
    {"ru", "⌘⇧G", "Ctrl+L"},
    {"en", "⌘⇧G", "Ctrl+L"},
    {"ru", "⌘", "Ctrl+"},
    {"en", "⌘", "Ctrl+"},
};
// clang-format on

bool cyrillic(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) return true;
    return false;
}

bool wordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Where the text at `at` stands: at the very start of the text (blanks aside), at the start of a later
// sentence, or inside one.
enum class Place { textStart, sentenceStart, inside };

Place placeOf(const QString& text, qsizetype at) {
    qsizetype i = at;
    while (i > 0 && text.at(i - 1) == QLatin1Char(' '))
        --i;
    if (i == 0) return Place::textStart;
    const QChar before = text.at(i - 1);
    return before == QLatin1Char('.') || before == QLatin1Char('!') || before == QLatin1Char('?') ||
                   before == QLatin1Char('\n')
               ? Place::sentenceStart
               : Place::inside;
}

// The word that ends right before `at` (blanks between), lower-cased.
QString wordBefore(const QString& text, qsizetype at) {
    qsizetype end = at;
    while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
        --end;
    qsizetype start = end;
    while (start > 0 && (wordChar(text.at(start - 1)) || text.at(start - 1) == QLatin1Char('\'') ||
                         text.at(start - 1) == QChar(0x2019)))
        --start;
    return text.mid(start, end - start).toLower();
}

// An English replacement that brings its own article ("the keyring" for "Keychain") drops it where
// the sentence already has a determiner or a possessive before the word: "your keyring", "this
// computer's keyring", "The keyring".
bool determined(const QString& text, qsizetype at) {
    static const QStringList determiners = {
        QStringLiteral("the"),  QStringLiteral("a"),     QStringLiteral("an"),   QStringLiteral("your"),
        QStringLiteral("my"),   QStringLiteral("our"),   QStringLiteral("his"),  QStringLiteral("her"),
        QStringLiteral("its"),  QStringLiteral("their"), QStringLiteral("this"), QStringLiteral("that"),
        QStringLiteral("each"), QStringLiteral("every"), QStringLiteral("any"),  QStringLiteral("no"),
        QStringLiteral("whose")};
    const QString word = wordBefore(text, at);
    if (word.isEmpty()) return false;
    return determiners.contains(word) || word.endsWith(QLatin1String("'s")) ||
           word.endsWith(QStringLiteral("\u2019s")) || word.endsWith(QLatin1String("s'"));
}

} // namespace

const Row* begin() {
    return std::begin(kRows);
}

const Row* end() {
    return std::end(kRows);
}

QString apply(const QString& text) {
    const char* language = cyrillic(text) ? "ru" : "en";
    QString out = text;
    for (const Row& row : kRows) {
        if (qstrcmp(row.language, language) != 0) continue;
        const QString from = QString::fromUtf8(row.mac);
        const QString to = QString::fromUtf8(row.here);
        qsizetype at = 0;
        while ((at = out.indexOf(from, at)) >= 0) {
            const qsizetype after = at + from.size();
            // A word of the table matches only whole: "Макет" is no Mac, "Macro" no Mac either.
            const bool whole = (!wordChar(from.front()) || at == 0 || !wordChar(out.at(at - 1))) &&
                               (!wordChar(from.back()) || after == out.size() || !wordChar(out.at(after)));
            if (!whole) {
                at = after;
                continue;
            }
            QString replacement = to;
            const QString article = QStringLiteral("the ");
            if (replacement.startsWith(article) && determined(out, at)) replacement.remove(0, article.size());
            // A text keeps its own first letter; a later sentence starts with a capital.
            switch (placeOf(out, at)) {
            case Place::textStart:
                if (from.front().isLower()) replacement[0] = replacement.at(0).toLower();
                if (from.front().isUpper()) replacement[0] = replacement.at(0).toUpper();
                break;
            case Place::sentenceStart:
                replacement[0] = replacement.at(0).toUpper();
                break;
            case Place::inside:
                break;
            }
            out.replace(at, from.size(), replacement);
            at += replacement.size();
        }
    }
    return out;
}

} // namespace PlatformWords
