#include "kit/hub/Velta.h"
#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaHub/Lines.h"
#include "platform/AtomicFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace {

// Full lower-case mapping, in no locale, then canonical composition: the form both sides of a search
// are compared in.
QString folded(const QString& text) {
    return text.toLower().normalized(QString::NormalizationForm_C);
}

} // namespace

namespace LMHub {

QList<LMHubRecord> search(const QString& query, qsizetype limit) {
    if (limit <= 0) return {};
    QStringList words;
    QString word;
    for (const QChar c : query.toLower() + QLatin1Char(' ')) {
        if (!c.isSpace()) {
            word += c;
        } else if (!word.isEmpty()) {
            words.append(word.normalized(QString::NormalizationForm_C));
            word.clear();
        }
    }
    if (words.isEmpty()) return {};
    const FileContents file = readRegularFile(recordsFile(), indexLimit);
    if (file.status != FileContents::Status::Read) return {};

    QList<LMHubRecord> first;
    QList<LMHubRecord> rest;
    bool full = false;
    LMHubLines::forEach(file.data, [&](QByteArrayView piece) {
        if (full) return;
        std::optional<LMHubRecord> record = LMHubLines::record(piece);
        if (!record) return;
        const QString heading = folded(record->heading);
        const QString haystack =
            heading + QLatin1Char(' ') + folded(record->text) + QLatin1Char(' ') + folded(record->project);
        const bool all = std::all_of(words.begin(), words.end(),
                                     [&](const QString& word) { return haystack.contains(word); });
        if (!all) return;
        // A stable order: the heading matches first, each group in file order.
        (heading.contains(words.first()) ? first : rest).append(std::move(*record));
        full = first.size() >= limit;
    });
    first.append(rest);
    if (first.size() > limit) first.resize(limit);
    return first;
}

QStringList check(const LMHubFileManager& fm) {
    QStringList findings;
    for (const LMModule& module : LMModule::all()) {
        if (module.start == LMModule::Start::part) continue;
        if (!fm.exists(projects() + QLatin1Char('/') + module.project))
            findings.append(module.ru + QStringLiteral(": нет папки проекта ") + module.project);
    }

    QList<Found> knowledge = discover();
    knowledge.removeIf([](const Found& found) { return found.kind != QLatin1String("knowledge"); });
    if (knowledge.size() >= 2) {
        QSet<QString> hashes;
        for (const Found& found : knowledge)
            if (const std::optional<QByteArray> bytes = fm.contents(found.path, std::nullopt))
                hashes.insert(sha(*bytes));
        const auto named = std::count_if(knowledge.begin(), knowledge.end(), [](const Found& found) {
            return found.path.section(QLatin1Char('/'), -1) == QStringLiteral("ЗНАНИЯ.md");
        });
        if (hashes.size() >= 2 && named >= 2)
            findings.append(QStringLiteral("ЗНАНИЯ.md лежит в нескольких местах и различается"));
    }

    const std::optional<QByteArray> registry =
        fm.contents(QFileInfo(root()).path() + QStringLiteral("/projects.json"), indexLimit);
    if (registry) {
        const QJsonDocument document = QJsonDocument::fromJson(*registry);
        const QJsonValue list = document.object().value(QLatin1String("projects"));
        const QJsonArray entries = list.toArray();
        const bool shaped = document.isObject() && list.isArray() &&
                            std::all_of(entries.begin(), entries.end(),
                                        [](const QJsonValue& entry) { return entry.isObject(); });
        QStringList missing;
        for (const QJsonValue& entry : shaped ? entries : QJsonArray()) {
            const QJsonValue dir = entry.toObject().value(QLatin1String("dir"));
            if (dir.isString() && !dir.toString().isEmpty() && !fm.exists(dir.toString()))
                missing.append(dir.toString());
        }
        if (!missing.isEmpty())
            findings.append(QStringLiteral("В реестре папок, которых нет: ") +
                            QString::number(missing.size()) + QStringLiteral(" (например, ") +
                            missing.first() + QLatin1Char(')'));
    }
    return findings;
}

} // namespace LMHub
