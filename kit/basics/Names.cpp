/*
 * Keeps a name in Russian and in English and gives out the side that a process-wide flag selects.
 * The flag starts from the preferred languages and can be switched later; a name stores no choice,
 * so existing names follow a switch the next time they are read. make() fills a missing English
 * side by transliteration, while the constructor falls back to the Russian text.
 */
#include "kit/basics/Names.h"

#include "kit/basics/Strings.h"
#include "platform/AtomicFile.h"
#include "platform/Languages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>

#include <atomic>

namespace {

std::atomic<bool>& russianFlag() {
    // Worked out on the first call; when that call comes from setRussian(), the result is then
    // overwritten.
    static std::atomic<bool> flag{LMName::russianFor(preferredLanguages())};
    return flag;
}

// Lower-case Russian letter -> Latin spelling.
// clang-format off
const std::pair<char16_t, const char*> kLatin[] = {
    {u'а', "a"}, {u'б', "b"}, {u'в', "v"}, {u'г', "g"}, {u'д', "d"}, {u'е', "e"}, {u'ё', "e"},
    {u'ж', "zh"}, {u'з', "z"}, {u'и', "i"}, {u'й', "y"}, {u'к', "k"}, {u'л', "l"}, {u'м', "m"},
    {u'н', "n"}, {u'о', "o"}, {u'п', "p"}, {u'р', "r"}, {u'с', "s"}, {u'т', "t"}, {u'у', "u"},
    {u'ф', "f"}, {u'х', "kh"}, {u'ц', "ts"}, {u'ч', "ch"}, {u'ш', "sh"}, {u'щ', "shch"}, {u'ъ', ""},
    {u'ы', "y"}, {u'ь', ""}, {u'э', "e"}, {u'ю', "yu"}, {u'я', "ya"},
};
// clang-format on

const char* latinOf(QChar lower) {
    for (const auto& [letter, latin] : kLatin)
        if (lower.unicode() == letter) return latin;
    // Not the same as an empty spelling: ъ and ь are found and spell as nothing, so latin() drops
    // them, while nullptr makes it keep the character.
    return nullptr;
}

QString processName() {
    // The kernel's record of the program file, then its short command name.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!exe.isEmpty()) return QFileInfo(exe).fileName();
    const FileContents comm = readRegularFile(QStringLiteral("/proc/self/comm"), 256);
    if (comm.status == FileContents::Status::Read) return QString::fromUtf8(comm.data).trimmed();
    return {};
}

} // namespace

// Members are set in declaration order, so `ru` already holds the text when `en` copies it; `ru_`
// has been moved from by then.
LMName::LMName(QString ru_, QString en_)
    : ru(std::move(ru_))
    , en(en_.isEmpty() ? ru : std::move(en_)) {}

bool LMName::russianFor(const QStringList& preferredLanguages) {
    // The same start-up rule as the kit's language.
    return LM::languageFor(preferredLanguages) == QLatin1String("ru");
}

bool LMName::russian() {
    return russianFlag().load();
}

void LMName::setRussian(bool russian) {
    russianFlag().store(russian);
}

QString LMName::current() const {
    return russian() ? ru : en;
}

QString LMName::other() const {
    return russian() ? en : ru;
}

QString LMName::both() const {
    if (ru == en) return ru;
    return current() + QStringLiteral(" · ") + other();
}

QString LMName::app() {
    // A program's display name, then its own name, as the application object knows them.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        const QString display = QGuiApplication::applicationDisplayName();
        if (!display.isEmpty()) return display;
    }
    if (QCoreApplication::instance() != nullptr) {
        const QString name = QCoreApplication::applicationName();
        if (!name.isEmpty()) return name;
    }
    return processName();
}

QString LMName::latin(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char* latin = latinOf(c.toLower());
        if (latin == nullptr) {
            out += c;
            continue;
        }
        QString spelled = QString::fromLatin1(latin);
        // Only the first letter is raised: Щ gives "Shch", so ЩУКА becomes "ShchUKA". The empty
        // spelling of ъ and ь has no first letter to raise.
        if (c.isUpper() && !spelled.isEmpty()) spelled[0] = spelled[0].toUpper();
        out += spelled;
    }
    return out;
}

LMName LMName::make(const QString& ru, const std::optional<QString>& en) {
    // A text such as "ь" transliterates to nothing; the constructor then uses the Russian side for
    // both.
    const QString english = en.has_value() && !en->isEmpty() ? *en : latin(ru);
    return LMName(ru, english);
}

Json::Ordered LMName::toJson() const {
    return {{QStringLiteral("ru"), ru}, {QStringLiteral("en"), en}};
}

std::optional<LMName> LMName::fromJson(const QJsonObject& object) {
    const QJsonValue ru = object.value(QStringLiteral("ru"));
    const QJsonValue en = object.value(QStringLiteral("en"));
    if (!ru.isString() || !en.isString()) return std::nullopt;
    // Filled field by field, because the two-text constructor would replace an empty English side
    // with the Russian one.
    LMName name;
    name.ru = ru.toString();
    name.en = en.toString();
    return name;
}

size_t qHash(const LMName& name, size_t seed) noexcept {
    return qHashMulti(seed, name.ru, name.en);
}
