#include "kit/devices/Elsewhere/Node.h"

#include "kit/devices/Macs.h"

#include "platform/Http.h"

#include <QUrl>

namespace LMNode {

QCoro::Task<Reply> send(Call call) {
    Http::Request request;
    request.method = call.method;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(LMMacs::kordanPort.load()).arg(call.path));
    request.headers = {{QByteArrayLiteral("x-kordan-token"), call.token.toUtf8()}};
    if (!call.body.isEmpty()) request.headers.append({QByteArrayLiteral("content-type"), "application/json"});
    request.body = call.body;
    request.timeout = call.timeout;
    // The token is for the node app alone: never for a listener of another account on that port.
    request.ownLoopback = true;
    const Http::Response response = co_await Http::send(std::move(request));
    if (response.error) co_return Reply{};
    co_return Reply{true, response.status, response.body};
}

} // namespace LMNode
