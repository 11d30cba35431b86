#include "platform/PlatformWords.h"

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
    {"en", "Mac's Keychain", "computer's keyring"},
    {"en", "the Keychain", "the keyring"},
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

// Whether the text at `at` starts a sentence: nothing but blanks before it, or an end of sentence.
bool startsSentence(const QString& text, qsizetype at) {
    qsizetype i = at;
    while (i > 0 && text.at(i - 1) == QLatin1Char(' '))
        --i;
    if (i == 0) return true;
    const QChar before = text.at(i - 1);
    return before == QLatin1Char('.') || before == QLatin1Char('!') || before == QLatin1Char('?') ||
           before == QLatin1Char('\n');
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
            if (startsSentence(out, at)) replacement[0] = replacement.at(0).toUpper();
            out.replace(at, from.size(), replacement);
            at += replacement.size();
        }
    }
    return out;
}

} // namespace PlatformWords
