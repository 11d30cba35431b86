#include "app/backup/Services.h"

#include "app/backup/Services/WebAndGit.h"
#include "app/common/Keychain.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <utility>

using namespace ServiceCommon;

namespace Telegram {

namespace {

// Where the interface answers; tests move it to a loopback fake.
Http::Service& current() {
    static Http::Service service{QUrl(QStringLiteral("https://api.telegram.org"))};
    return service;
}

// The token stands in the path: characters that would end the path or the segment are refused, so
// the token can neither leave the path nor reach another address of the host.
[[nodiscard]] std::optional<QUrl> sendAddress(const QString& token) {
    static const QRegularExpression unsafe(QStringLiteral("[/?#%\\\\\\s]"));
    if (token.isEmpty() || token.contains(unsafe)) return std::nullopt;
    const QUrl url = current().address(QStringLiteral("/bot") + token + QStringLiteral("/sendMessage"));
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

QCoro::Task<> deliver(Http::Request request, std::function<void(bool)> completion) {
    const Http::Response response = co_await Http::send(std::move(request));
    // The body is not read: only the status says whether the message was taken.
    const bool accepted = !response.error && response.status == 200;
    if (completion) completion(accepted);
}

} // namespace

const Http::Service& service() {
    return current();
}
void setService(Http::Service service) {
    current() = std::move(service);
}

void send(const QString& chat, const QString& text, std::function<void(bool accepted)> completion) {
    const QString chatId = Text::trimmedBlanks(chat);
    const std::optional<QString> token = Keychain::getText(KeychainAccount::telegramToken);
    const std::optional<QUrl> url = token ? sendAddress(*token) : std::nullopt;
    if (chatId.isEmpty() || !url) {
        if (completion) completion(false);
        return;
    }
    // The chat goes out as a string also when it is a number: group chats are negative.
    const QJsonObject body{{QStringLiteral("chat_id"), chatId}, {QStringLiteral("text"), text}};
    Http::Request request;
    request.method = QByteArrayLiteral("POST");
    request.url = *url;
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    request.body = Json::write(body, Json::Compact);
    request.timeout = current().timeout;
    // The task keeps itself alive until the answer.
    (void)deliver(std::move(request), std::move(completion));
}

} // namespace Telegram
