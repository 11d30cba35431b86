/*
 * Finds the Russian and the English name of a project by asking many files in a fixed order and
 * keeping the first usable answer for each language. names asks names.json first, then the
 * platform files and store listings of each root, then the build scripts, and last the headings of
 * the readme and spec files. Most candidates pass through Slots::put, which files them by script
 * and does not overwrite, so the order of the calls is the order of precedence. finalForm strips
 * stage and device marks only at the end.
 */
#include "kit/projects/Projects.h"
#include "kit/projects/Projects/Internal.h"

#include "platform/AtomicFile.h"
#include "platform/Text.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <array>

using namespace ProjectsText;

namespace {

// The name patterns, compiled once: every project asks each of them.
struct Patterns {
    QRegularExpression displayName =
        compiled(QStringLiteral("(?m)^\\s*\"?CFBundleDisplayName\"?\\s*=\\s*\"([^\"]+)\""));
    QRegularExpression bundleName =
        compiled(QStringLiteral("(?m)^\\s*\"?CFBundleName\"?\\s*=\\s*\"([^\"]+)\""));
    QRegularExpression appName = compiled(QStringLiteral("name=\"app_name\"[^>]*>([^<]+)<"));
    // The class leaves out $, so a value such as $(PRODUCT_NAME) gives no match.
    QRegularExpression plist =
        compiled(QStringLiteral("<key>CFBundleDisplayName</key>\\s*<string>([^<$]+)</string>"));
    // Leaving out @ skips labels that only refer to a resource, such as @string/app_name.
    QRegularExpression label = compiled(QStringLiteral("android:label=\"([^\"@]+)\""));
    // The backslashes are optional because a shell script may hold the quotes escaped, \"Chess\",
    // or bare.
    QRegularExpression scriptName =
        compiled(QStringLiteral("CFBundleDisplayName = \\\\?\"([^\"\\\\$]+)\\\\?\""));
    // build/Chess.app/Contents gives Chess; a path with a variable in the name gives nothing.
    QRegularExpression product = compiled(QStringLiteral("build/([^/\"$]+)\\.app"));
};

const Patterns& patterns() {
    static const Patterns compiledOnce;
    return compiledOnce;
}

// A letter of [А-Яа-яЁё]: А to я are one run of code points, Ё and ё lie outside it.
bool cyrillic(const QString& text) {
    // One such letter is enough: "Chess Шахматы" counts as Russian.
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'А' && u <= u'я') || u == u'Ё' || u == u'ё';
    });
}

struct Slots {
    std::optional<QString> ru, en;

    bool full() const { return ru && en; }
    // The first candidate of each language stays: after Шахматы and Chess, a later Шашки is
    // dropped. Cleaning comes first, so a placeholder does not use up the place of a real name
    // found further on.
    void put(const std::optional<QString>& candidate) {
        const std::optional<QString> text = LMProjectsScan::clean(candidate);
        if (!text) return;
        std::optional<QString>& slot = cyrillic(*text) ? ru : en;
        if (!slot) slot = *text;
    }
};

std::optional<QString> textOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// The display name, else the bundle name, of the strings file `name` in `folder`.
std::optional<QString> bundleName(const QString& folder, QStringView name) {
    const QString text = readIn(folder, name, kStringsLimit);
    if (text.isEmpty()) return std::nullopt;
    if (std::optional<QString> name = first(patterns().displayName, text)) return name;
    return first(patterns().bundleName, text);
}

// The folders whose files are asked for names. The project folder itself is left out when the
// Flutter root lies below a subfolder of the same name: for /w/chess and /w/chess/chess/app, own
// is /w/chess/chess/ and only the Flutter root and /w/chess/mac remain.
QStringList roots(const QString& folder, const QString& flutter) {
    QStringList list;
    if (!flutter.isEmpty()) list.append(flutter);
    // The last component that is not empty.
    qsizetype end = folder.size();
    // Trailing slashes are stepped over: "/w/chess/" has end at 8 and start at 3, which gives
    // chess. A path of slashes alone gives an empty name.
    while (end > 0 && folder[end - 1] == u'/')
        --end;
    const qsizetype start = end > 0 ? folder.lastIndexOf(u'/', end - 1) + 1 : 0;
    const QString own = folder + u'/' + folder.sliced(start, end - start) + u'/';
    if (flutter.isEmpty() || !flutter.startsWith(own)) list.append(folder);
    list.append(folder + QStringLiteral("/mac"));
    list.removeAll(QString());
    list.removeDuplicates();
    // names keeps the first answer it meets, so this sorting also decides which root wins.
    return LMProjectsScan::sorted(list);
}

// P or П followed by what may be a digit (a digit beyond the first plane comes as a surrogate pair).
bool hasStageLetter(const QString& name) {
    for (qsizetype i = 0; i + 1 < name.size(); ++i)
        if ((name[i] == u'P' || name[i] == u'П') && (name[i + 1].isDigit() || name[i + 1].isSurrogate()))
            return true;
    return false;
}

QString finalForm(QString name) {
    name.remove(QStringLiteral(" by Delmar"));
    // Replaced by a blank, not removed, so the words around it stay apart: "Chess (P12) Pro"
    // becomes "Chess Pro".
    static const QRegularExpression stage(QStringLiteral("\\s*\\(?\\b[PП]\\d{1,3}\\b\\)?\\s*"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // Neither pattern can match without its letters; most names have none of them.
    if (hasStageLetter(name)) name.replace(stage, QStringLiteral(" "));
    // Needs blanks before the word, so "Chess Mobile" becomes "Chess" while a name that is just
    // "Mobile" stays.
    static const QRegularExpression device(QStringLiteral("\\s+(Phone|Mobile)$"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    if (name.contains(u"Phone") || name.contains(u"Mobile")) name.remove(device);
    return Text::trimmedBlanks(name);
}

} // namespace

// Refuses text that still holds a build variable, $(...), or a reference to a string resource. The
// nullopt lets the next source be asked.
std::optional<QString> LMProjectsScan::clean(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QStringLiteral("$(")) ||
        trimmed.contains(QStringLiteral("@string")))
        return std::nullopt;
    return trimmed;
}

// A missing or unread file, broken JSON and a top-level array all give nullopt, so callers need
// not tell them apart.
std::optional<QJsonObject> LMProjectsScan::json(const QString& path) {
    if (absent(path)) return std::nullopt;
    // Names files, store listings and the games list: small documents of people and other tools.
    constexpr qint64 kJsonLimit = qint64(4) << 20;
    const FileContents file = readRegularFile(path, kJsonLimit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.data);
    if (!document.isObject()) return std::nullopt;
    return document.object();
}

// The first line starting with # among the first 15 that are not empty, without its marks: "##
// **Chess** clock" gives "Chess clock". Without such a line the result is empty.
QString LMProjectsScan::titleLine(const QString& text) {
    // Line by line, without splitting the whole text: only the first lines count.
    qsizetype seen = 0;
    for (qsizetype start = 0; start < text.size() && seen < 15;) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = QStringView(text).sliced(start, end - start);
        // Moved on before the checks below, whose continue would otherwise meet the same line for
        // ever.
        start = end + 1;
        if (line.isEmpty()) continue;
        ++seen;
        if (!line.startsWith(u'#')) continue;
        qsizetype from = 0;
        while (from < line.size() && (line[from] == u'#' || line[from] == u' ' || line[from] == u'\t'))
            ++from;
        QString heading = line.sliced(from).toString();
        heading.remove(u'*').remove(u'`');
        return heading.trimmed();
    }
    return {};
}

namespace {

// The first capture of «([^»]{2,30})», found by hand: the phrase of a quote runs to the first closing
// mark after its opening one, and counts when it is 2 to 30 code points long.
std::optional<QString> quotedPhrase(const QString& text) {
    for (qsizetype open = text.indexOf(u'«'); open >= 0; open = text.indexOf(u'«', open + 1)) {
        const qsizetype close = text.indexOf(u'»', open + 1);
        // No closing mark after this opening one means none after a later one either.
        if (close < 0) return std::nullopt;
        const QStringView phrase = QStringView(text).sliced(open + 1, close - open - 1);
        // size counts UTF-16 units, and each surrogate pair takes one off: a lone emoji has size 2
        // but counts as 1, which is too short.
        qsizetype points = phrase.size();
        for (qsizetype i = 1; i < phrase.size(); ++i)
            if (phrase[i].isLowSurrogate() && phrase[i - 1].isHighSurrogate()) --points;
        if (points >= 2 && points <= 30) return phrase.toString();
    }
    return std::nullopt;
}

} // namespace

// A quoted phrase is preferred if it begins with a capital and has at most three words. Otherwise,
// and only with plain set, the heading itself is cut down to a name: "P12 Chess — a game for two"
// loses "P12 ", then everything from the dash on, and leaves "Chess".
std::optional<QString> LMProjectsScan::nameIn(const QString& text, bool plain) {
    const auto words = [](const QString& t) { return t.split(u' ', Qt::SkipEmptyParts).size(); };
    if (std::optional<QString> quoted = quotedPhrase(text)) {
        if (quoted->at(0).isUpper() && words(*quoted) <= 3) return quoted;
    }
    if (!plain) return std::nullopt;
    QString t = text;
    static const QRegularExpression lead(
        QStringLiteral("^(P\\d+\\s*|ТЗ\\s*[:—-]?\\s*|Техзадание\\s*[:—-]?\\s*)"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    // The lead begins with P, Т or their lower-case forms (and a few rare letters that fold to them,
    // none of them ASCII): any other ASCII first letter leaves nothing to remove.
    if (!t.isEmpty() && (t[0].unicode() >= 0x80 || t[0] == u'P' || t[0] == u'p')) t.remove(lead);
    // Whichever separator comes earliest ends the name. The dashes need blanks around them, so
    // Tic-Tac stays whole.
    for (const QString& cut : {QStringLiteral(" — "), QStringLiteral(" - "), QStringLiteral(":"),
                               QStringLiteral("("), QStringLiteral(",")}) {
        const qsizetype at = t.indexOf(cut);
        if (at >= 0) t.truncate(at);
    }
    t = t.trimmed();
    const QString lower = t.toLower();
    const qsizetype length = Text::graphemeCount(t);
    // The length is tested first, so at(0) is not reached for an empty text.
    if (length < 2 || length > 30 || words(t) > 3 || !t.at(0).isUpper()) return std::nullopt;
    // Headings that announce a document rather than name a project. Compared with lower-cased
    // text, so entries must be lower case. "P12 ТЗ Шахматы" ends here: only its P12 was removed as
    // a lead.
    for (const char* prefix : {"тз", "техзадание", "задание", "что ", "версия", "отчёт", "открой меня"})
        if (lower.startsWith(QString::fromUtf8(prefix))) return std::nullopt;
    return t;
}

LMProjectsScan::Names LMProjectsScan::names(const QString& folder, const QString& flutter) {
    Slots slot;
    if (const std::optional<QJsonObject> file = json(folder + QStringLiteral("/names.json"))) {
        // The key decides here, not the script: a Latin name under "ru" stays the Russian one.
        slot.ru = clean(textOf(file->value(QLatin1String("ru"))));
        slot.en = clean(textOf(file->value(QLatin1String("en"))));
    }
    for (const QString& root : roots(folder, flutter)) {
        // A folder that this scan's listings show missing holds none of the files below: what would
        // be read there is passed over (most projects have no mac folder, and most no Android app).
        if (absent(root)) continue;
        // absentIn is true only when a listing proves it, so without one these flags are true and
        // the files are looked for.
        const bool ios = !absentIn(root, u"ios");
        // The strings files, the plist and later the icon are all looked for in the Runner folder.
        if (ios) knowEntries(root + QStringLiteral("/ios/Runner"));
        const bool android = !absentIn(root, u"android");
        const bool macos = !absentIn(root, u"macos");
        for (const auto& [present, sub] :
             {std::pair{ios, u"/ios/Runner"}, std::pair{macos, u"/macos/Runner"}, std::pair{true, u""}}) {
            if (!present) continue;
            const QString base = QString(root).append(QStringView(sub));
            if (!slot.ru) {
                const std::optional<QString> name = bundleName(base, u"ru.lproj/InfoPlist.strings");
                // Text without Cyrillic is ignored here; through put it would take the English
                // place.
                if (name && cyrillic(*name)) slot.ru = name;
            }
            if (!slot.en) {
                std::optional<QString> name = bundleName(base, u"en.lproj/InfoPlist.strings");
                if (!name) name = bundleName(base, u"Base.lproj/InfoPlist.strings");
                // put goes by script, so a Cyrillic name in an English strings file can still fill
                // ru.
                slot.put(name);
            }
        }
        if (android && !slot.ru)
            slot.put(first(patterns().appName,
                           readIn(root, u"android/app/src/main/res/values-ru/strings.xml", kManifestLimit)));
        // The default resources may be in either language, so they are asked even when ru is
        // known.
        if (android)
            slot.put(first(patterns().appName,
                           readIn(root, u"android/app/src/main/res/values/strings.xml", kManifestLimit)));
        if (ios) slot.put(first(patterns().plist, readIn(root, u"ios/Runner/Info.plist", kManifestLimit)));
        if (android)
            slot.put(first(patterns().label,
                           readIn(root, u"android/app/src/main/AndroidManifest.xml", kManifestLimit)));
        // Only the store listings are left for this root.
        if (absentIn(root, u"store")) continue;
        const auto listing = [&](const QString& path, const char* key, std::initializer_list<const char*> ru,
                                 std::initializer_list<const char*> en) {
            const std::optional<QJsonObject> object = json(path);
            if (!object) return;
            // Within each language the first key present decides, even if its value turns out not
            // to be an object; the other spelling is then not tried.
            for (const auto& pair : {ru, en}) {
                QJsonValue value;
                for (const char* name : pair) {
                    value = object->value(QLatin1String(name));
                    if (!value.isUndefined()) break;
                }
                if (value.isObject()) slot.put(textOf(value.toObject().value(QLatin1String(key))));
            }
        };
        listing(root + QStringLiteral("/store/play/listing.json"), "title", {"ru", "ru-RU"}, {"en", "en-US"});
        listing(root + QStringLiteral("/store/appstore/listing.json"), "name", {"ru", "ru-RU"},
                {"en-US", "en"});
    }
    // Joined in this order, so a name in build.sh comes before one in the mac scripts.
    const QString build = readIn(folder, u"build.sh", kManifestLimit) +
                          readIn(folder, u"mac/build.sh", kManifestLimit) +
                          readIn(folder, u"mac/make-app.sh", kManifestLimit);
    eachCapture(patterns().scriptName, build, [&](const QString& name) {
        slot.put(name);
        // Going on after a match lets a later one fill the other language.
        return false;
    });
    eachCapture(patterns().product, build, [&](const QString& name) {
        // Leaves out variants of the build, such as build/Chess-debug.app.
        if (!name.contains(u'-') && !name.contains(u"тест")) slot.put(name);
        return false;
    });
    if (!slot.full()) {
        const QString open = readme(folder);
        // A readme heading may itself be the name, hence plain; the spec files below count only
        // with a quoted phrase.
        if (!open.isEmpty()) slot.put(nameIn(titleLine(read(open, kTitleLimit)), true));
        static const QRegularExpression versioned(QStringLiteral("^ТЗ[-_ ]v\\d+\\.md$"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
        for (const QString& file : tzFiles(folder)) {
            if (slot.full()) break;
            if (file != QStringLiteral("ТЗ.md") && !versioned.match(file).hasMatch()) continue;
            slot.put(nameIn(titleLine(readIn(folder, file, kTitleLimit)), false));
        }
    }
    Names out;
    if (slot.ru) {
        const QString ru = finalForm(*slot.ru);
        // A name that is nothing but a stage mark, such as P12, is reduced to a blank by
        // finalForm, hence the check.
        if (!ru.isEmpty()) out.ru = ru;
    }
    if (slot.en) {
        const QString en = finalForm(*slot.en);
        // With the same text in both languages only ru is kept; without a ru the comparison is
        // always unequal and en stays.
        if (!en.isEmpty() && en != out.ru) out.en = en;
    }
    return out;
}
