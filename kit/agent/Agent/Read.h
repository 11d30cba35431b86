#pragma once

#include "kit/agent/Files.h"

#include <QByteArray>
#include <QJsonObject>

// A read through the agent, for the file facade: the reply's bytes decoded straight from its line
// when the agent wrote them plainly there, so that a large file never becomes a JSON string here.
namespace LMAgentRead {

// `args` ("path", "max") as for LMAgent::call's "read"; its failures, and `agent` "агент не прислал
// данные" for a reply without Base64 "data".
LMFilesResult<QByteArray> bytes(const QJsonObject& args, double timeout);

} // namespace LMAgentRead
