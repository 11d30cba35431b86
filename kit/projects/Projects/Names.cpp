#include "kit/projects/Projects.h"
#include "kit/projects/Projects/Internal.h"

#include "platform/AtomicFile.h"
#include "platform/Text.h"

#include <QJsonDocument>
#include <QJsonValue>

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
    QRegularExpression plist =
        compiled(QStringLiteral("<key>CFBundleDisplayName</key>\\s*<string>([^<$]+)</string>"));
    QRegularExpression label = compiled(QStringLiteral("android:label=\"([^\"@]+)\""));
    QRegularExpression scriptName =
        compiled(QStringLiteral("CFBundleDisplayName = \\\\?\"([^\"\\\\$]+)\\\\?\""));
    QRegularExpression product = compiled(QStringLiteral("build/([^/\"$]+)\\.app"));
    QRegularExpression quoted = compiled(QStringLiteral("«([^»]{2,30})»"));
};

const Patterns& patterns() {
    static const Patterns compiledOnce;
    return compiledOnce;
}

bool cyrillic(const QString& text) {
    static const QRegularExpression re(QStringLiteral("[А-Яа-яЁё]"));
    return re.match(text).hasMatch();
}

struct Slots {
    std::optional<QString> ru, en;

    bool full() const { return ru && en; }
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

// The display name, else the bundle name, of a strings file.
std::optional<QString> bundleName(const QString& path) {
    const QString text = LMProjectsScan::read(path, kStringsLimit);
    if (text.isEmpty()) return std::nullopt;
    if (std::optional<QString> name = first(patterns().displayName, text)) return name;
    return first(patterns().bundleName, text);
}

QStringList roots(const QString& folder, const QString& flutter) {
    QStringList list;
    if (!flutter.isEmpty()) list.append(flutter);
    const QString own = folder + u'/' + folder.section(u'/', -1, -1, QString::SectionSkipEmpty) + u'/';
    if (flutter.isEmpty() || !flutter.startsWith(own)) list.append(folder);
    list.append(folder + QStringLiteral("/mac"));
    list.removeAll(QString());
    list.removeDuplicates();
    return LMProjectsScan::sorted(list);
}

QString finalForm(QString name) {
    name.remove(QStringLiteral(" by Delmar"));
    static const QRegularExpression stage(QStringLiteral("\\s*\\(?\\b[PП]\\d{1,3}\\b\\)?\\s*"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    name.replace(stage, QStringLiteral(" "));
    static const QRegularExpression device(QStringLiteral("\\s+(Phone|Mobile)$"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    name.remove(device);
    return Text::trimmedBlanks(name);
}

} // namespace

std::optional<QString> LMProjectsScan::clean(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QStringLiteral("$(")) ||
        trimmed.contains(QStringLiteral("@string")))
        return std::nullopt;
    return trimmed;
}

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

QString LMProjectsScan::titleLine(const QString& text) {
    // Line by line, without splitting the whole text: only the first lines count.
    qsizetype seen = 0;
    for (qsizetype start = 0; start < text.size() && seen < 15;) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = QStringView(text).sliced(start, end - start);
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

std::optional<QString> LMProjectsScan::nameIn(const QString& text, bool plain) {
    const auto words = [](const QString& t) { return t.split(u' ', Qt::SkipEmptyParts).size(); };
    if (std::optional<QString> quoted = first(patterns().quoted, text)) {
        if (quoted->at(0).isUpper() && words(*quoted) <= 3) return quoted;
    }
    if (!plain) return std::nullopt;
    QString t = text;
    static const QRegularExpression lead(
        QStringLiteral("^(P\\d+\\s*|ТЗ\\s*[:—-]?\\s*|Техзадание\\s*[:—-]?\\s*)"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    t.remove(lead);
    for (const QString& cut : {QStringLiteral(" — "), QStringLiteral(" - "), QStringLiteral(":"),
                               QStringLiteral("("), QStringLiteral(",")}) {
        const qsizetype at = t.indexOf(cut);
        if (at >= 0) t.truncate(at);
    }
    t = t.trimmed();
    const QString lower = t.toLower();
    const qsizetype length = Text::graphemeCount(t);
    if (length < 2 || length > 30 || words(t) > 3 || !t.at(0).isUpper()) return std::nullopt;
    for (const char* prefix : {"тз", "техзадание", "задание", "что ", "версия", "отчёт", "открой меня"})
        if (lower.startsWith(QString::fromUtf8(prefix))) return std::nullopt;
    return t;
}

LMProjectsScan::Names LMProjectsScan::names(const QString& folder, const QString& flutter) {
    Slots slot;
    if (const std::optional<QJsonObject> file = json(folder + QStringLiteral("/names.json"))) {
        slot.ru = clean(textOf(file->value(QLatin1String("ru"))));
        slot.en = clean(textOf(file->value(QLatin1String("en"))));
    }
    for (const QString& root : roots(folder, flutter)) {
        // A folder that this scan's listings show missing holds none of the files below: what would
        // be read there is passed over (most projects have no mac folder, and most no Android app).
        if (absent(root)) continue;
        const bool ios = !absent(root + QStringLiteral("/ios"));
        const bool android = !absent(root + QStringLiteral("/android"));
        const std::array<std::pair<QString, bool>, 3> bases{
            {{root + QStringLiteral("/ios/Runner"), ios},
             {root + QStringLiteral("/macos/Runner"), !absent(root + QStringLiteral("/macos"))},
             {root, true}}};
        for (const auto& [base, present] : bases) {
            if (!present) continue;
            if (!slot.ru) {
                const std::optional<QString> name =
                    bundleName(base + QStringLiteral("/ru.lproj/InfoPlist.strings"));
                if (name && cyrillic(*name)) slot.ru = name;
            }
            if (!slot.en) {
                std::optional<QString> name =
                    bundleName(base + QStringLiteral("/en.lproj/InfoPlist.strings"));
                if (!name) name = bundleName(base + QStringLiteral("/Base.lproj/InfoPlist.strings"));
                slot.put(name);
            }
        }
        const QString res = root + QStringLiteral("/android/app/src/main/res");
        if (android && !slot.ru)
            slot.put(first(patterns().appName,
                           read(res + QStringLiteral("/values-ru/strings.xml"), kManifestLimit)));
        if (android)
            slot.put(
                first(patterns().appName, read(res + QStringLiteral("/values/strings.xml"), kManifestLimit)));
        if (ios)
            slot.put(first(patterns().plist,
                           read(root + QStringLiteral("/ios/Runner/Info.plist"), kManifestLimit)));
        if (android)
            slot.put(first(
                patterns().label,
                read(root + QStringLiteral("/android/app/src/main/AndroidManifest.xml"), kManifestLimit)));
        if (absent(root + QStringLiteral("/store"))) continue;
        const auto listing = [&](const QString& path, const char* key, std::initializer_list<const char*> ru,
                                 std::initializer_list<const char*> en) {
            const std::optional<QJsonObject> object = json(path);
            if (!object) return;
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
    const QString build = read(folder + QStringLiteral("/build.sh"), kManifestLimit) +
                          read(folder + QStringLiteral("/mac/build.sh"), kManifestLimit) +
                          read(folder + QStringLiteral("/mac/make-app.sh"), kManifestLimit);
    eachCapture(patterns().scriptName, build, [&](const QString& name) {
        slot.put(name);
        return false;
    });
    eachCapture(patterns().product, build, [&](const QString& name) {
        if (!name.contains(u'-') && !name.contains(u"тест")) slot.put(name);
        return false;
    });
    if (!slot.full()) {
        const QString open = readme(folder);
        if (!open.isEmpty()) slot.put(nameIn(titleLine(read(open, kTitleLimit)), true));
        static const QRegularExpression versioned(QStringLiteral("^ТЗ[-_ ]v\\d+\\.md$"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
        for (const QString& file : tzFiles(folder)) {
            if (slot.full()) break;
            if (file != QStringLiteral("ТЗ.md") && !versioned.match(file).hasMatch()) continue;
            slot.put(nameIn(titleLine(read(folder + u'/' + file, kTitleLimit)), false));
        }
    }
    Names out;
    if (slot.ru) {
        const QString ru = finalForm(*slot.ru);
        if (!ru.isEmpty()) out.ru = ru;
    }
    if (slot.en) {
        const QString en = finalForm(*slot.en);
        if (!en.isEmpty() && en != out.ru) out.en = en;
    }
    return out;
}
