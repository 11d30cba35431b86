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
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A few bytes looked for at once: sixteen bytes a step where the processor has SSE2, byte by byte
// otherwise or for more than eight of them.
class KeyBytes {
public:
    void add(unsigned char b) {
        if (!m_is[b]) m_list.push_back(b);
        m_is[b] = true;
    }

    // The first byte from `at` that is one of them; `end` when none is.
    const char* next(const char* at, const char* end) const {
#if defined(__SSE2__)
        if (m_list.size() <= 8) {
            __m128i wanted[8];
            const size_t n = m_list.size();
            for (size_t i = 0; i < n; ++i)
                wanted[i] = _mm_set1_epi8(static_cast<char>(m_list[i]));
            for (; end - at >= 16; at += 16) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                __m128i equal = _mm_setzero_si128();
                for (size_t i = 0; i < n; ++i)
                    equal = _mm_or_si128(equal, _mm_cmpeq_epi8(block, wanted[i]));
                if (const int mask = _mm_movemask_epi8(equal); mask != 0) return at + __builtin_ctz(mask);
            }
        }
#endif
        for (; at < end; ++at)
            if (m_is[static_cast<unsigned char>(*at)]) return at;
        return end;
    }

private:
    std::array<bool, 256> m_is{};
    std::vector<unsigned char> m_list;
};

// The lines worth decoding, found by bytes alone: every line that holds the words is among them. A
// match of a word lies over each character of its anchor (the longest piece of a word made of characters
// that no composition or decomposition touches), and in the line each such character is spelled as
// itself in some case, or as a character whose lower case holds it among others; a \u escape could hide
// any of them. So the lines holding one spelling of the anchor's cheapest character, or that escape, are
// the ones decoded.
class Candidates {
    static constexpr qsizetype kSample = 1 << 16;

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
        struct Scan {
            QByteArray needle;
            qsizetype key = 0;
        };
        std::vector<Scan> scans;
        KeyBytes keys;
        for (const QByteArray& needle : std::as_const(needles)) {
            qsizetype key = 0;
            for (qsizetype k = 1; k < needle.size(); ++k)
                if (seen[static_cast<unsigned char>(needle[k])] <
                    seen[static_cast<unsigned char>(needle[key])])
                    key = k;
            scans.push_back({needle, key});
            keys.add(static_cast<unsigned char>(needle[key]));
        }
        // One pass for all needles; a needle holds no line feed, so a line once found is done with.
        for (const char* at = begin; at < end;) {
            const char* const hit = keys.next(at, end);
            if (hit == end) break;
            const bool found = std::any_of(scans.begin(), scans.end(), [&](const Scan& scan) {
                const char* const first = hit - scan.key;
                return scan.needle[scan.key] == *hit && first >= begin && end - first >= scan.needle.size() &&
                       std::memcmp(first, scan.needle.data(), scan.needle.size()) == 0;
            });
            if (!found) {
                at = hit + 1;
                continue;
            }
            const auto* feed = static_cast<const char*>(::memrchr(begin, '\n', hit - begin));
            starts.push_back(feed == nullptr ? 0 : feed + 1 - begin);
            const auto* lineEnd = static_cast<const char*>(std::memchr(hit, '\n', end - hit));
            at = lineEnd == nullptr ? end : lineEnd + 1;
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
                count += occurrences(sample, spelling);
            if (best < 0 || count < best) {
                best = count;
                chosen = spellings;
            }
        }
        return chosen;
    }

    // By memmem: much faster here than the rolling hash of QByteArrayView::count.
    static qsizetype occurrences(QByteArrayView bytes, const QByteArray& needle) {
        qsizetype count = 0;
        // An empty view may have no data at all, which memmem must not be given.
        if (bytes.isEmpty()) return count;
        const char* const end = bytes.data() + bytes.size();
        for (const char* at = bytes.data();;) {
            const void* hit = ::memmem(at, end - at, needle.constData(), needle.size());
            if (hit == nullptr) return count;
            ++count;
            at = static_cast<const char*>(hit) + needle.size();
        }
    }

    // For each character of the anchor, its spellings in the index's bytes.
    QList<QList<QByteArray>> m_spellings;
};

} // namespace

namespace {

// Writes the lower case of `field` to `out`, byte for byte as long, when every character of it is
// printable ASCII (no quote, no backslash) or of U+0400 to U+045F: their full lower case is one such
// character of the same length, none of them has a composition with a following one, and JSON spells
// them as themselves.
bool lowerPlain(QByteArrayView field, char* out) {
    const char* const end = field.data() + field.size();
    for (const char* at = field.data(); at < end; ++at, ++out) {
        const auto b = static_cast<unsigned char>(*at);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F || b == '"' || b == '\\') return false;
            *out = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            continue;
        }
        if (end - at < 2) return false;
        const auto c = static_cast<unsigned char>(at[1]);
        if (c < 0x80 || c > 0xBF || (b != 0xD0 && b != 0xD1) || (b == 0xD1 && c > 0x9F)) return false;
        ++at;
        unsigned char lead = b;
        unsigned char next = c;
        if (b == 0xD0 && c < 0x90) { // U+0400..U+040F to U+0450..U+045F
            lead = 0xD1;
            next = c + 0x10;
        } else if (b == 0xD0 && c < 0xA0) { // U+0410..U+041F to U+0430..U+043F
            next = c + 0x20;
        } else if (b == 0xD0 && c < 0xB0) { // U+0420..U+042F to U+0440..U+044F
            lead = 0xD1;
            next = c - 0x20;
        }
        *out++ = static_cast<char>(lead);
        *out = static_cast<char>(next);
    }
    return true;
}

} // namespace

std::optional<LMHubLines::Match> LMHubLines::exactMatch(QByteArrayView line, const QStringList& words) {
    const std::optional<QString> text = strictUtf8(line.toByteArray());
    std::optional<LMHubRecord> record = text ? LMHubLines::record(*text) : std::nullopt;
    if (!record) return std::nullopt;
    const QString heading = folded(record->heading);
    const QString haystack =
        heading + QLatin1Char(' ') + folded(record->text) + QLatin1Char(' ') + folded(record->project);
    Match match;
    match.all =
        std::all_of(words.begin(), words.end(), [&](const QString& word) { return haystack.contains(word); });
    if (!match.all) return match;
    match.heading = heading.contains(words.first());
    match.record = std::move(*record);
    return match;
}

QList<QByteArray> LMHubLines::quickWords(const QStringList& words) {
    QList<QByteArray> out;
    for (const QString& word : words) {
        const QByteArray bytes = word.toUtf8();
        QByteArray lowered(bytes.size(), Qt::Uninitialized);
        if (!lowerPlain(bytes, lowered.data()) || lowered != bytes) return {};
        out.append(bytes);
    }
    return out;
}

std::optional<LMHubLines::Match> LMHubLines::quickMatch(QByteArrayView line, const QList<QByteArray>& words) {
    if (words.isEmpty()) return std::nullopt;
    static constexpr std::string_view keys[] = {R"({"heading":")", R"(","kind":")", R"(","path":")",
                                                R"(","project":")", R"(","text":")"};
    QByteArrayView fields[5];
    qsizetype at = 0;
    for (qsizetype i = 0; i < 5; ++i) {
        const QByteArrayView key(keys[i].data(), qsizetype(keys[i].size()));
        if (!line.sliced(at).startsWith(key)) return std::nullopt;
        at += key.size();
        const qsizetype quote = line.indexOf('"', at);
        if (quote < 0) return std::nullopt;
        fields[i] = line.sliced(at, quote - at);
        at = quote;
    }
    if (line.sliced(at) != QByteArrayView("\"}")) return std::nullopt;
    // Heading, text and project lower-cased one after another; kind and path only checked.
    thread_local std::vector<char> buffer;
    const qsizetype parts[] = {0, 4, 3, 1, 2};
    qsizetype ends[5] = {};
    qsizetype size = 0;
    for (qsizetype k = 0; k < 5; ++k)
        size += fields[parts[k]].size();
    if (qsizetype(buffer.size()) < size) buffer.resize(size);
    for (qsizetype k = 0, at = 0; k < 5; ++k) {
        if (!lowerPlain(fields[parts[k]], buffer.data() + at)) return std::nullopt;
        at += fields[parts[k]].size();
        ends[k] = at;
    }
    const std::string_view all(buffer.data(), size_t(size));
    const auto holds = [&](const QByteArray& word, qsizetype part) {
        const qsizetype from = part == 0 ? 0 : ends[part - 1];
        const std::string_view w(word.constData(), size_t(word.size()));
        return all.substr(from, ends[part] - from).find(w) != std::string_view::npos;
    };
    Match match;
    match.all = std::all_of(words.begin(), words.end(), [&](const QByteArray& word) {
        return holds(word, 0) || holds(word, 1) || holds(word, 2);
    });
    if (!match.all) return match;
    match.heading = holds(words.first(), 0);
    const auto text = [](QByteArrayView bytes) { return QString::fromUtf8(bytes); };
    match.record = {text(fields[3]), text(fields[1]), text(fields[0]), text(fields[4]), text(fields[2])};
    return match;
}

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
    QList<LMHubRecord> first;
    QList<LMHubRecord> rest;
    const Candidates candidates(words);
    const QList<QByteArray> quick = LMHubLines::quickWords(words);
    // Whole lines only: the search runs over a stretch of them at a time, and what follows the stretch's
    // last line feed waits for the next piece. Only that stretch is held, however large the file.
    constexpr qsizetype kStretch = qsizetype(4) << 20;
    QByteArray held;
    // False once enough records matched the heading.
    const auto searchLines = [&](QByteArrayView bytes) {
        for (const qsizetype start : candidates.lines(bytes)) {
            qsizetype end = bytes.indexOf('\n', start);
            if (end < 0) end = bytes.size();
            if (end == start) continue;
            const QByteArrayView line = bytes.sliced(start, end - start);
            std::optional<LMHubLines::Match> match = LMHubLines::quickMatch(line, quick);
            if (!match) match = LMHubLines::exactMatch(line, words);
            if (!match || !match->all) continue;
            // A stable order: the heading matches first, each group in file order.
            (match->heading ? first : rest).append(std::move(match->record));
            if (first.size() >= limit) return false;
        }
        return true;
    };
    bool more = true;
    const FileContents file = readRegularFilePieces(recordsFile(), indexLimit, [&](QByteArrayView piece) {
        held.append(piece);
        if (held.size() < kStretch) return true;
        const qsizetype cut = held.lastIndexOf('\n');
        if (cut < 0) return true;
        more = searchLines(QByteArrayView(held).first(cut + 1));
        held.remove(0, cut + 1);
        return more;
    });
    if (file.status != FileContents::Status::Read) return {};
    if (more) (void)searchLines(held);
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
            if (const std::optional<QByteArray> bytes = fm.contents(found.path, noteLimit))
                hashes.insert(sha(*bytes));
        const auto named = std::count_if(knowledge.begin(), knowledge.end(), [](const Found& found) {
            return found.path.section(QLatin1Char('/'), -1) == QStringLiteral("ЗНАНИЯ.md");
        });
        if (hashes.size() >= 2 && named >= 2)
            findings.append(QStringLiteral("ЗНАНИЯ.md лежит в нескольких местах и различается"));
    }

    const std::optional<QByteArray> registry =
        fm.contents(QFileInfo(root()).path() + QStringLiteral("/projects.json"), registryLimit);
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
