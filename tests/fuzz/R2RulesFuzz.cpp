// Cloudflare's answer with a bucket's lock rules, and the rules sent back for the bucket's repository.
#include "app/backup/Services.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

struct Case {
    QString prefix;
    // The ids of the rules the program owns under that prefix.
    QStringList own;
};

const QList<Case>& cases() {
    static const QList<Case> list = {
        {QStringLiteral("arkel"),
         {"arkel-arkel-config", "arkel-arkel-keys", "arkel-arkel-data", "arkel-arkel-snapshots",
          "arkel-arkel-index"}},
        {QStringLiteral("/"),
         {"arkel-root-config", "arkel-root-keys", "arkel-root-data", "arkel-root-snapshots",
          "arkel-root-index"}},
        {QStringLiteral("/a/b/"),
         {"arkel-a-b-config", "arkel-a-b-keys", "arkel-a-b-data", "arkel-a-b-snapshots", "arkel-a-b-index"}},
    };
    return list;
}

QJsonArray rulesOf(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject());
    const QJsonObject object = document.object();
    FUZZ_CHECK(object.size() == 1 && object.value(QLatin1String("rules")).isArray());
    return object.value(QLatin1String("rules")).toArray();
}

bool holdsSurrogate(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

// Qt's JSON object orders its keys inconsistently when one holds a surrogate (a lone one, or half of
// a character beyond the basic plane): read from text it sorts them one way, and the same members
// written and read again another, so that they compare unequal. Such rules say nothing of ours.
bool keysQtCanCarry(const QJsonValue& value) {
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), keysQtCanCarry);
    }
    if (!value.isObject()) return true;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (holdsSurrogate(it.key()) || !keysQtCanCarry(it.value())) return false;
    return true;
}

QString idOf(const QJsonValue& rule) {
    const QJsonValue id = rule.toObject().value(QLatin1String("id"));
    return id.isString() ? id.toString() : QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return 0;
    const QJsonObject current = document.object();
    const QJsonValue result = current.value(QLatin1String("result"));
    const QJsonValue listed = result.toObject().value(QLatin1String("rules"));
    const QJsonArray existing = listed.isArray() ? listed.toArray() : QJsonArray();
    if (!keysQtCanCarry(existing)) return 0;

    for (const Case& c : cases()) {
        QJsonArray others;
        for (const QJsonValue& rule : existing)
            if (!c.own.contains(idOf(rule))) others.append(rule);
        for (const int days : {0, 1, 30}) {
            const QByteArray body = R2Lock::rulesBody(current, c.prefix, days);
            const QJsonArray rules = rulesOf(body);
            // Everyone else's rules come first, as they were; then ours, one per locked folder.
            FUZZ_CHECK(rules.size() == others.size() + (days >= 1 ? 4 : 0));
            for (qsizetype i = 0; i < others.size(); ++i)
                FUZZ_CHECK(rules.at(i) == others.at(i));
            for (qsizetype i = others.size(); i < rules.size(); ++i) {
                const QJsonObject rule = rules.at(i).toObject();
                FUZZ_CHECK(c.own.contains(idOf(rule)));
                const QJsonObject condition = rule.value(QLatin1String("condition")).toObject();
                FUZZ_CHECK(condition.value(QLatin1String("maxAgeSeconds")).toInteger() == days * 86'400LL);
            }
            // Sent again over its own outcome, the same rules come out.
            const QJsonObject again{
                {QStringLiteral("success"), true},
                {QStringLiteral("result"), QJsonObject{{QStringLiteral("rules"), rules}}}};
            FUZZ_CHECK(R2Lock::rulesBody(again, c.prefix, days) == body);
        }
    }
    return 0;
}
