#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>

// One request to the node app on 127.0.0.1 at `LMMacs::kordanPort`, carrying its access token.
namespace LMNode {

struct Call {
    QByteArray method = QByteArrayLiteral("GET");
    QString path;
    QString token;
    // Sent as JSON when not empty.
    QByteArray body = {};
    std::chrono::milliseconds timeout{5000};
};

struct Reply {
    // A complete HTTP answer came; otherwise the node app counts as not running.
    bool answered = false;
    int status = 0;
    QByteArray body;
};

[[nodiscard]] QCoro::Task<Reply> send(Call call);

} // namespace LMNode
