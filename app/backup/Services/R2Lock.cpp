#include "app/backup/Services.h"

#include "app/backup/Services/WebAndGit.h"
#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <utility>

using namespace ServiceCommon;

namespace R2Lock {

namespace {

// Where the interface answers; tests move it to a loopback fake.
Http::Service& current() {
    static Http::Service service{QUrl(QStringLiteral("https://api.cloudflare.com"))};
    return service;
}

const QString kStorageDomain = QStringLiteral("r2.cloudflarestorage.com");

// One request to the lock address; the answer's body when it is a JSON object. The status does not
// count: Cloudflare says in the body whether it worked.
[[nodiscard]] QCoro::Task<std::optional<QJsonObject>> lockCall(QUrl address, QString token, QByteArray method,
                                                               QByteArray body) {
    Http::Request request;
    request.method = std::move(method);
    request.url = std::move(address);
    request.headers = {
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
    };
    request.body = std::move(body);
    request.timeout = current().timeout;
    const Http::Response response = co_await Http::send(std::move(request));
    if (response.error) co_return std::nullopt;
    const std::optional<QJsonValue> json = parseJson(response.body);
    if (!json || !json->isObject()) co_return std::nullopt;
    co_return json->toObject();
}

bool succeeded(const std::optional<QJsonObject>& answer) {
    if (!answer) return false;
    const QJsonValue success = answer->value(QStringLiteral("success"));
    return success.isBool() && success.toBool();
}

} // namespace

const Http::Service& service() {
    return current();
}
void setService(Http::Service service) {
    current() = std::move(service);
}

QCoro::Task<std::optional<QString>> apply(Place place, QString apiToken, int days) {
    const QString endpointError = localized(QStringLiteral("Адрес (endpoint)")) + QLatin1Char('?');
    const QUrl endpoint(place.endpoint, QUrl::StrictMode);
    const QString host = endpoint.host();
    const QString ending = QLatin1Char('.') + kStorageDomain;
    if (!endpoint.isValid() || host.isEmpty() || !host.endsWith(ending)) co_return endpointError;
    // R2's own name rules; whatever else would change the request path.
    static const QRegularExpression accountForm(QStringLiteral("^[0-9a-f]{32}$"));
    static const QRegularExpression bucketForm(QStringLiteral("^[a-z0-9][a-z0-9-]{1,61}[a-z0-9]$"));
    const QString account = host.chopped(ending.size());
    if (!accountForm.match(account).hasMatch()) co_return endpointError;
    if (!bucketForm.match(place.bucket).hasMatch())
        co_return localized(QStringLiteral("Бакет")) + QLatin1Char('?');

    const QUrl address = current().address(
        QStringLiteral("/client/v4/accounts/") + QString::fromLatin1(QUrl::toPercentEncoding(account)) +
        QStringLiteral("/r2/buckets/") + QString::fromLatin1(QUrl::toPercentEncoding(place.bucket)) +
        QStringLiteral("/lock"));
    if (!address.isValid()) co_return QStringLiteral("url");
    const QString rejected = localized(QStringLiteral("Токен Cloudflare не подошёл"));
    if (!headerSafe(apiToken)) co_return rejected;

    QByteArray get = QByteArrayLiteral("GET");
    QByteArray noBody;
    const std::optional<QJsonObject> current =
        co_await lockCall(address, apiToken, std::move(get), std::move(noBody));
    if (!succeeded(current)) co_return rejected;

    const QByteArray body = rulesBody(*current, place.prefix, days);
    QByteArray put = QByteArrayLiteral("PUT");
    const std::optional<QJsonObject> answer = co_await lockCall(address, apiToken, std::move(put), body);
    if (succeeded(answer)) co_return std::nullopt;
    co_return localized(QStringLiteral("Ошибка"));
}

QByteArray rulesBody(const QJsonObject& current, const QString& prefix, int days) {
    const QString trimmed = trimmedOf(prefix, QStringLiteral("/"));
    const QString idBase = QStringLiteral("arkel-") +
                           (trimmed.isEmpty() ? QStringLiteral("root") : QString(trimmed).replace('/', '-'));
    const QString prefixBase = trimmed.isEmpty() ? QString() : trimmed + QLatin1Char('/');
    const QStringList locked = {QStringLiteral("config"), QStringLiteral("keys/"), QStringLiteral("data/"),
                                QStringLiteral("snapshots/")};
    const auto ruleId = [&](const QString& folder) {
        return idBase + QLatin1Char('-') + trimmedOf(folder, QStringLiteral("/"));
    };
    QStringList ownIds;
    for (const QString& folder : locked)
        ownIds.append(ruleId(folder));
    ownIds.append(ruleId(QStringLiteral("index/")));

    QJsonArray rules;
    const QJsonValue result = current.value(QStringLiteral("result"));
    const QJsonValue existing =
        result.isObject() ? result.toObject().value(QStringLiteral("rules")) : QJsonValue();
    if (existing.isArray()) {
        const QJsonArray list = existing.toArray();
        for (const QJsonValue& rule : list) {
            const QJsonValue id = rule.toObject().value(QStringLiteral("id"));
            if (!ownIds.contains(id.isString() ? id.toString() : QString())) rules.append(rule);
        }
    }
    if (days >= 1) {
        const qint64 maxAge = static_cast<qint64>(days) * 86'400;
        for (const QString& folder : locked)
            rules.append(QJsonObject{
                {QStringLiteral("id"), ruleId(folder)},
                {QStringLiteral("enabled"), true},
                {QStringLiteral("prefix"), prefixBase + folder},
                {QStringLiteral("condition"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Age")},
                                                          {QStringLiteral("maxAgeSeconds"), maxAge}}},
            });
    }

    return Json::write(QJsonObject{{QStringLiteral("rules"), rules}}, Json::Compact);
}

} // namespace R2Lock
