#include "kit/hub/Velta.h"
#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaHub/Lines.h"
#include "platform/AtomicFile.h"
#include "platform/Utf8.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Full lower-case mapping, in no locale, then canonical composition: the form both sides of a search
// are compared in.
QString folded(const QString& text) {
    return text.toLower().normalized(QString::NormalizationForm_C);
}

// For every character, the characters whose lower case in canonical decomposition is exactly it, and
// those whose lower case holds it among others. Worked out once, over the whole of Unicode.
struct Preimages {
    QHash<char32_t, QList<char32_t>> exact;
    QHash<char32_t, QList<char32_t>> within;
};

const Preimages& preimages() {
    static const Preimages table = [] {
        Preimages t;
        for (char32_t x = 0; x <= QChar::LastValidCodePoint; ++x) {
            if (QChar::isSurrogate(x)) continue;
            if (QChar::toLower(x) == x && QChar::decompositionTag(x) == QChar::NoDecomposition) continue;
            const QList<uint> image =
                QString::fromUcs4(&x, 1).toLower().normalized(QString::NormalizationForm_D).toUcs4();
            if (image.size() == 1)
                t.exact[image.first()].append(x);
            else
                for (const uint y : image)
                    t.within[y].append(x);
        }
        return t;
    }();
    return table;
}

QByteArray utf8(char32_t c) {
    return QString::fromUcs4(&c, 1).toUtf8();
}

// The lines worth decoding, found by bytes alone: every line that holds the words is among them. A
// match of a word lies over each character of its anchor (the longest piece of a word made of characters
// that no composition or decomposition touches), and in the line each such character is spelled as
// itself in some case, or as a character whose lower case holds it among others; a \u escape could hide
// any of them. So the lines holding one spelling of the anchor's cheapest character, or that escape, are
// the ones decoded.
class Candidates {
    static constexpr qsizetype kSample = 1 << 18;

public:
    explicit Candidates(const QStringList& words) {
        QString anchor;
        for (const QString& word : words) {
            QString run;
            for (qsizetype i = 0; i <= word.size(); ++i) {
                if (i < word.size() && plain(word[i])) {
                    run += word[i];
                } else {
                    if (run.size() > anchor.size()) anchor = run;
                    run.clear();
                }
            }
        }
        const Preimages& table = preimages();
        for (const QChar c : std::as_const(anchor)) {
            QList<QByteArray> spellings{utf8(c.unicode())};
            for (const char32_t x : table.exact.value(c.unicode()))
                spellings.append(utf8(x));
            for (const char32_t x : table.within.value(c.unicode()))
                spellings.append(utf8(x));
            m_spellings.append(spellings);
        }
    }

    // The start of every line of `bytes` worth decoding, in file order; all of them without an anchor.
    std::vector<qsizetype> lines(QByteArrayView bytes) const {
        std::vector<qsizetype> starts;
        if (m_spellings.isEmpty()) {
            for (qsizetype at = 0; at < bytes.size();) {
                starts.push_back(at);
                const qsizetype end = bytes.indexOf('\n', at);
                at = end < 0 ? bytes.size() : end + 1;
            }
            return starts;
        }
        QList<QByteArray> needles = rarest(bytes);
        needles.append(QByteArrayLiteral("\\u"));
        // Each spelling is looked for by its rarest byte, which memchr finds at the speed of memory.
        std::array<qsizetype, 256> seen{};
        for (const char b : bytes.first(std::min<qsizetype>(bytes.size(), kSample)))
            ++seen[static_cast<unsigned char>(b)];
        const char* const begin = bytes.data();
        const char* const end = begin + bytes.size();
        for (const QByteArray& needle : std::as_const(needles)) {
            qsizetype key = 0;
            for (qsizetype k = 1; k < needle.size(); ++k)
                if (seen[static_cast<unsigned char>(needle[k])] <
                    seen[static_cast<unsigned char>(needle[key])])
                    key = k;
            for (const char* at = begin + key; at < end;) {
                const auto* hit = static_cast<const char*>(std::memchr(at, needle[key], end - at));
                if (hit == nullptr) break;
                const char* const first = hit - key;
                if (first < begin || end - first < needle.size() ||
                    std::memcmp(first, needle.data(), needle.size()) != 0) {
                    at = hit + 1;
                    continue;
                }
                const qsizetype offset = first - begin;
                starts.push_back(bytes.first(offset).lastIndexOf('\n') + 1);
                const qsizetype lineEnd = bytes.indexOf('\n', offset);
                at = lineEnd < 0 ? end : begin + lineEnd + 1 + key;
            }
        }
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        return starts;
    }

private:
    // Its own canonical decomposition, a starter, no surrogate, nothing JSON escapes.
    static bool plain(QChar c) {
        return !c.isSurrogate() && c.decompositionTag() == QChar::NoDecomposition &&
               c.combiningClass() == 0 && c.unicode() >= 0x20 && c != QLatin1Char('"') &&
               c != QLatin1Char('\\') && c != QLatin1Char('/');
    }

    // The spellings of the anchor character that costs least: each spelling is one pass over the index,
    // and each line it finds in the first part is one line to decode.
    QList<QByteArray> rarest(QByteArrayView bytes) const {
        const QByteArrayView sample = bytes.first(std::min<qsizetype>(bytes.size(), kSample));
        qsizetype best = -1;
        QList<QByteArray> chosen;
        for (const QList<QByteArray>& spellings : m_spellings) {
            qsizetype count = spellings.size() * 64;
            for (const QByteArray& spelling : spellings)
                count += sample.count(spelling);
            if (best < 0 || count < best) {
                best = count;
                chosen = spellings;
            }
        }
        return chosen;
    }

    // For each character of the anchor, its spellings in the index's bytes.
    QList<QList<QByteArray>> m_spellings;
};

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
    const QByteArrayView bytes(file.data);
    for (const qsizetype start : Candidates(words).lines(bytes)) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        if (end == start) continue;
        const std::optional<QString> line = strictUtf8(bytes.sliced(start, end - start).toByteArray());
        std::optional<LMHubRecord> record = line ? LMHubLines::record(*line) : std::nullopt;
        if (!record) continue;
        const QString heading = folded(record->heading);
        const QString haystack =
            heading + QLatin1Char(' ') + folded(record->text) + QLatin1Char(' ') + folded(record->project);
        const bool all = std::all_of(words.begin(), words.end(),
                                     [&](const QString& word) { return haystack.contains(word); });
        if (!all) continue;
        // A stable order: the heading matches first, each group in file order.
        (heading.contains(words.first()) ? first : rest).append(std::move(*record));
        if (first.size() >= limit) break;
    }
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
