/*
 * Builds the bodies of the gateway requests and turns the replies into what the callers show.
 * pending(), decide() and answer() each go through call() and read its result as either a JSON
 * value or a failure. perm() makes one request out of a reply element, while mode() and settings()
 * translate between the gateway's settings and the three mode words.
 */
#include "kit/gateway/Decisions.h"

#include "kit/gateway/Gateway.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QJsonArray>

namespace LMDecisions {

// clang-format off
const QString yes = QStringLiteral("Да, разрешаю. Реши по правилам владельца, запиши выбор в DECISIONS.md. Деньги больше $10, публикацию и удаление не делай.");
// Goes out word for word as the answer when the deny button is used on a question, so changing it
// changes what the gateway is told.
const QString no = QStringLiteral("Нет, не делай это. Выбери безопасную альтернативу или пропусти этот шаг.");
const QString titleA = QStringLiteral("Разрешать все умные решения");
const QString titleB = QStringLiteral("Спрашивать меня по каждому");
const QString helpA = QStringLiteral("Безопасное решается само. Спрашивают только: деньги больше $10, публикация, удаление вне проекта, force-push, выход в интернет.");
const QString helpB = QStringLiteral("Каждое решение ждёт тебя — кнопки «Разрешить / Отклонить».");
// clang-format on

namespace {

// std::get throws when the result holds a value, so callers must first make sure it holds the
// failure.
QString failureText(const LMGatewayResult& result) {
    return QStringLiteral("⚠️ ") + std::get<LMBusyFailure>(result).description;
}

} // namespace

std::optional<LMPerm> perm(const QJsonObject& object) {
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!id.isString()) return std::nullopt;
    const QJsonValue dir = object.value(QStringLiteral("dir"));
    const QJsonValue cwd = object.value(QStringLiteral("cwd"));
    // `dir` wins whenever it is a string, even an empty one; `cwd` is read only when `dir` is not
    // a string.
    const QString folder = dir.isString() ? dir.toString() : cwd.isString() ? cwd.toString() : QString();
    const QJsonValue argValue = object.value(QStringLiteral("arg"));
    QString arg;
    // Structured arguments become compact JSON such as {"command":"ls"}; a number, a boolean or
    // null leaves arg empty.
    if (argValue.isString())
        arg = argValue.toString();
    else if (argValue.isObject() || argValue.isArray())
        arg = QString::fromUtf8(Json::write(argValue, Json::Compact));
    arg.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString cut = LMGateway::firstGraphemes(arg, 140);
    // A shorter result means something was cut: of 200 plain letters 140 stay, followed by the
    // ellipsis, while exactly 140 are left as they are.
    if (cut.size() < arg.size()) arg = cut + QStringLiteral("…");
    const QJsonValue tool = object.value(QStringLiteral("tool"));
    const QJsonValue macOnly = object.value(QStringLiteral("macOnly"));
    LMPerm result;
    result.id = id.toString();
    result.tool = tool.isString() ? tool.toString() : QString();
    result.arg = arg;
    result.project = Paths::lastComponent(folder).toLower();
    result.macOnly = macOnly.isBool() && macOnly.toBool();
    return result;
}

void pending(std::function<void(const std::optional<QList<LMPerm>>&)> done) {
    call(QLatin1String(LMGateway::pendingPath), std::nullopt, true,
         [done = std::move(done)](const LMGatewayResult& result) {
             const QJsonValue* value = std::get_if<QJsonValue>(&result);
             // Nothing means no usable list, unlike an empty list, where no request is waiting. A
             // successful reply without JSON arrives as an empty object and so ends here too.
             if (!value || !value->isArray()) return done(std::nullopt);
             QList<LMPerm> perms;
             for (const QJsonValue& element : value->toArray()) {
                 // One element that is no object spoils the whole reply.
                 if (!element.isObject()) return done(std::nullopt);
                 // An object without a string id is skipped and the rest of the list survives.
                 if (std::optional<LMPerm> one = perm(element.toObject())) perms.append(std::move(*one));
             }
             done(perms);
         });
}

void decide(const QString& id, bool allow, std::function<void(bool, const QString&)> done) {
    const QJsonObject body{{QStringLiteral("id"), id}, {QStringLiteral("allow"), allow}};
    // call() leaves this path out of its resend, so a refusal is reported at once even though
    // retry is true.
    call(QLatin1String(LMGateway::decidePath), body, true,
         [allow, done = std::move(done)](const LMGatewayResult& result) {
             const QJsonValue* value = std::get_if<QJsonValue>(&result);
             if (!value) return done(false, failureText(result));
             const QJsonValue late = value->toObject().value(QStringLiteral("late"));
             // `late` counts as success and only changes the text. A reply that is a list has no
             // `late` and passes as a normal decision.
             if (late.isBool() && late.toBool()) return done(true, QStringLiteral("уже решено"));
             done(true, allow ? QStringLiteral("✅ Разрешено") : QStringLiteral("⛔ Отклонено"));
         });
}

void answer(const QString& id, const QString& text, std::function<void(bool, const QString&)> done) {
    const QJsonObject body{{QStringLiteral("action"), QStringLiteral("answer")},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("text"), text}};
    call(QLatin1String(LMGateway::queuePath), body, true,
         [done = std::move(done)](const LMGatewayResult& result) {
             if (!std::holds_alternative<QJsonValue>(result)) return done(false, failureText(result));
             done(true, QStringLiteral("✅ Ответ передан — задача продолжается"));
         });
}

// A known word in `auto` settles the mode. Any other value falls through to watch, approve and
// answerMax, where "yes" needs approve to be true and watch not to be false.
QString mode(const QJsonObject& settings) {
    const QJsonValue word = settings.value(QStringLiteral("auto"));
    if (word.isString()) {
        const QString text = word.toString();
        if (text == QLatin1String("off") || text == QLatin1String("yes") || text == QLatin1String("think"))
            return text;
    }
    const QJsonValue watch = settings.value(QStringLiteral("watch"));
    if (watch.isBool() && !watch.toBool()) return QStringLiteral("off");
    const QJsonValue approve = settings.value(QStringLiteral("approve"));
    const QJsonValue answerMax = settings.value(QStringLiteral("answerMax"));
    // answerMax is cut to a whole number first: 0.9 becomes 0 and gives "off", 1 gives "yes".
    if (approve.isBool() && approve.toBool() && answerMax.isDouble() && std::trunc(answerMax.toDouble()) > 0)
        return QStringLiteral("yes");
    return QStringLiteral("off");
}

// Turning the option on keeps "think" if that is the current word; no word or another one becomes
// "yes".
ModeChange settings(bool modeA, const std::optional<QString>& current, bool legacy, int answerMax) {
    ModeChange change;
    change.word = !modeA                               ? QStringLiteral("off")
                  : current == QStringLiteral("think") ? QStringLiteral("think")
                                                       : QStringLiteral("yes");
    change.settings.insert(QStringLiteral("auto"), change.word);
    if (legacy) {
        const bool on = change.word != QLatin1String("off");
        change.settings.insert(QStringLiteral("approve"), on);
        // At least 3 when on, so 1 becomes 3 and 10 stays 10. If `auto` is absent, mode() can
        // still read these two keys back as "yes" or "off".
        change.settings.insert(QStringLiteral("answerMax"), on ? std::max(answerMax, 3) : 0);
    }
    return change;
}

} // namespace LMDecisions

QString LMPerm::human() const {
    return arg.isEmpty() ? tool : tool + QStringLiteral(": ") + arg;
}
