/*
 * Decides which language model answers and remembers that choice. Lists of models and services
 * come from the gateway as JSON; score and rank order the models, and pick prefers the saved one
 * while it is still on offer. The saved id is kept in two settings stores, a shared one and the
 * program's own. LMAIConn holds the resulting state, list and model for the whole process: refresh
 * replaces them together and emits changed for its listeners.
 */
#include "kit/gateway/AI.h"

#include "platform/Defaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace LMAI {

const QString modelKey = QStringLiteral("lm.ai.model");
const QStringList chatServices = {
    QStringLiteral("google-ai"),  QStringLiteral("openai"),   QStringLiteral("xai"),
    QStringLiteral("openrouter"), QStringLiteral("groq"),     QStringLiteral("cerebras"),
    QStringLiteral("mistral"),    QStringLiteral("deepseek"),
};
const QString sharedSuite = QStringLiteral("app.delmar.lumora.shared");

namespace {

// Read by savedModel as a last resort; choices are written under modelKey.
const QString kOldModelKey = QStringLiteral("specs.ai.model");
const QString kConnections = QStringLiteral("/api/connections");

// The array of objects under `key`, or nothing when any element is not an object.
std::optional<QJsonArray> objects(const QJsonValue& json, const QString& key) {
    if (!json.isObject()) return std::nullopt;
    const QJsonValue member = json.toObject().value(key);
    if (!member.isArray()) return std::nullopt;
    const QJsonArray array = member.toArray();
    // One bad element rejects the whole array, so the parsers can call toObject without checking
    // again.
    for (const QJsonValue& element : array)
        if (!element.isObject()) return std::nullopt;
    return array;
}

QString textOr(const QJsonObject& object, const QString& key, const QString& fallback) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

} // namespace

// A failed call passes nothing, while a reply without a proper list passes an empty one; refresh
// turns the first into offline and the second into none.
void models(std::function<void(const std::optional<QList<LMAIModel>>&)> done) {
    LMDecisions::call(QStringLiteral("/api/models"), std::nullopt, true,
                      [done = std::move(done)](const LMGatewayResult& result) {
                          const QJsonValue* json = std::get_if<QJsonValue>(&result);
                          if (!json) {
                              done(std::nullopt);
                              return;
                          }
                          done(parseModels(*json));
                      });
}

void services(std::function<void(const QList<LMAIService>&)> done) {
    LMDecisions::call(kConnections, std::nullopt, true,
                      [done = std::move(done)](const LMGatewayResult& result) {
                          const QJsonValue* json = std::get_if<QJsonValue>(&result);
                          done(json ? parseServices(*json) : QList<LMAIService>());
                      });
}

QList<LMAIModel> parseModels(const QJsonValue& json) {
    QList<LMAIModel> list;
    const std::optional<QJsonArray> array = objects(json, QStringLiteral("models"));
    if (!array) return list;
    for (const QJsonValue& element : *array) {
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        if (!id.isString()) continue;
        list.append({id.toString(), textOr(object, QStringLiteral("label"), id.toString()),
                     textOr(object, QStringLiteral("provider"), QString())});
    }
    return list;
}

// Keeps the services that chatServices names and whose first variable has a name, because connect
// sends the key under that name. Further variables are ignored.
QList<LMAIService> parseServices(const QJsonValue& json) {
    QList<LMAIService> list;
    const std::optional<QJsonArray> array = objects(json, QStringLiteral("list"));
    if (!array) return list;
    for (const QJsonValue& element : *array) {
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        if (!id.isString() || !chatServices.contains(id.toString())) continue;
        const std::optional<QJsonArray> vars = objects(object, QStringLiteral("vars"));
        if (!vars || vars->isEmpty()) continue;
        const QJsonObject first = vars->first().toObject();
        if (!first.value(QStringLiteral("name")).isString()) continue;
        const QJsonValue on = object.value(QStringLiteral("on"));
        list.append({id.toString(), textOr(object, QStringLiteral("name"), id.toString()),
                     first.value(QStringLiteral("name")).toString(),
                     textOr(first, QStringLiteral("hint"), QString()), on.isBool() && on.toBool()});
    }
    return list;
}

// Lower is better, and the bands must not overlap: place runs from 0 to 9 for the nine preferred
// words, a preview or dated id adds 50, an avoided word adds 1000 once. So gpt-4o-mini scores 5,
// gpt-4o-mini-2024-07-18 scores 55 and gemini-2.5-flash scores 1006. The preferred list has to
// stay below 50 entries for this to hold.
int score(const QString& modelId) {
    static const QStringList avoided = {
        QStringLiteral("audio"),      QStringLiteral("tts"),          QStringLiteral("embed"),
        QStringLiteral("image"),      QStringLiteral("computer-use"), QStringLiteral("live"),
        QStringLiteral("gemini-2"),   QStringLiteral("codex"),        QStringLiteral("realtime"),
        QStringLiteral("transcribe"), QStringLiteral("moderation"),
    };
    static const QStringList preferred = {
        QStringLiteral("gemini-3.1-flash-lite"),
        QStringLiteral("gemini-3-flash"),
        QStringLiteral("gemini-flash-latest"),
        QStringLiteral("gpt-4.1-mini"),
        QStringLiteral("gpt-5-mini"),
        QStringLiteral("gpt-4o-mini"),
        QStringLiteral("flash"),
        QStringLiteral("mini"),
        QStringLiteral("haiku"),
    };
    static const QRegularExpression dated(QStringLiteral("-\\d{4}-\\d{2}-\\d{2}$"));
    const QString id = modelId.toLower();
    int total = 0;
    if (std::any_of(avoided.begin(), avoided.end(), [&](const QString& word) { return id.contains(word); }))
        total += 1000;
    if (id.contains(QStringLiteral("preview")) || dated.match(id).hasMatch()) total += 50;
    // The first match counts, so full names stand before the broad "flash" and "mini", which would
    // otherwise match in their place.
    qsizetype place = 0;
    while (place < preferred.size() && !id.contains(preferred[place]))
        ++place;
    return total + int(place);
}

// The sort is stable, so models with equal scores keep the order they came in. Avoided ones move
// to the end but stay in the list.
QList<LMAIModel> rank(const QList<LMAIModel>& models) {
    QList<std::pair<int, LMAIModel>> scored;
    for (const LMAIModel& model : models)
        scored.append({score(model.id), model});
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<LMAIModel> ranked;
    for (const auto& entry : scored)
        ranked.append(entry.second);
    return ranked;
}

// A saved id counts only while the list still contains it, and then whatever its score. Otherwise
// the best ranked model is taken, even one with an avoided word if nothing better is there; an
// empty list gives nothing.
std::optional<LMAIModel> pick(const QList<LMAIModel>& models, const std::optional<QString>& saved) {
    if (saved)
        for (const LMAIModel& model : models)
            if (model.id == *saved) return model;
    const QList<LMAIModel> ranked = rank(models);
    if (ranked.isEmpty()) return std::nullopt;
    return ranked.first();
}

// The shared store wins over the own one, and the old key is asked only when neither has the
// current key. shared may be null.
std::optional<QString> savedModel(Defaults* shared, Defaults& own) {
    if (shared)
        if (std::optional<QString> value = shared->text(modelKey)) return value;
    if (std::optional<QString> value = own.text(modelKey)) return value;
    return own.text(kOldModelKey);
}

// Writes both stores, so the choice is still found when the shared one cannot be had later. No id
// removes the key from both.
void setSavedModel(Defaults* shared, Defaults& own, const std::optional<QString>& id) {
    // A store that cannot be written keeps the choice in memory; nothing more can be done here.
    for (Defaults* store : {shared, &own}) {
        if (!store) continue;
        if (id)
            (void)store->setText(modelKey, *id);
        else
            (void)store->remove(modelKey);
    }
}

std::optional<QString> savedModel() {
    return savedModel(Defaults::suite(sharedSuite), Defaults::standard());
}

void setSavedModel(const std::optional<QString>& id) {
    setSavedModel(Defaults::suite(sharedSuite), Defaults::standard(), id);
}

// Uses the same path as services, which sends no body; here the action field selects the
// operation. For a variable named K the values member becomes {"K": key}.
void connect(const LMAIService& svc, const QString& key, std::function<void(const LMGatewayResult&)> done) {
    QJsonObject values;
    values.insert(svc.varName, key);
    QJsonObject body;
    body.insert(QStringLiteral("action"), QStringLiteral("save"));
    body.insert(QStringLiteral("id"), svc.id);
    body.insert(QStringLiteral("values"), values);
    LMDecisions::call(kConnections, body, true, std::move(done));
}

void openKeyPage(const LMAIService& svc) {
    QJsonObject body;
    body.insert(QStringLiteral("action"), QStringLiteral("open"));
    body.insert(QStringLiteral("id"), svc.id);
    body.insert(QStringLiteral("what"), QStringLiteral("key"));
    LMDecisions::call(kConnections, body, true, [](const LMGatewayResult&) {});
}

} // namespace LMAI

// Created on first use and never deleted, so no QObject destructor runs for it during static
// teardown.
LMAIConn& LMAIConn::shared() {
    static LMAIConn* instance = new LMAIConn;
    return *instance;
}

LMAIConn::LMAIConn(QObject* parent)
    : QObject(parent) {}

void LMAIConn::setState(State state) {
    m_state = state;
    emit changed();
}

void LMAIConn::setModels(const QList<LMAIModel>& models) {
    m_models = models;
    emit changed();
}

// Changes the model for now: nothing is saved, so the next refresh picks again from the saved id.
// choose is the lasting form.
void LMAIConn::setModel(const std::optional<LMAIModel>& model) {
    m_model = model;
    emit changed();
}

// The guarded pointer covers the case that this object is gone before the reply; done is then not
// called.
void LMAIConn::refresh(std::function<void()> done) {
    QPointer<LMAIConn> self(this);
    LMAI::models([self, done = std::move(done)](const std::optional<QList<LMAIModel>>& list) {
        if (!self) return;
        if (list) {
            self->m_models = *list;
            self->m_model = LMAI::pick(*list, LMAI::savedModel());
            self->m_state = self->m_model ? State::ready : State::none;
        } else {
            self->m_state = State::offline;
            self->m_models.clear();
            self->m_model.reset();
        }
        // One signal after all three fields are set, so listeners do not see a new list with an
        // old model.
        emit self->changed();
        if (done) done();
    });
}

void LMAIConn::choose(const LMAIModel& model) {
    setModel(model);
    LMAI::setSavedModel(model.id);
}
