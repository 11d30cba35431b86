#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

// The project files that mention a key's name: the system's grep over ~/Projects.
namespace EnvUsage {

// The files under ~/Projects that hold `name` as a whole word, in text order, at most 100, the home
// folder written as "~". Empty when nothing is found, the folder is missing or grep cannot run;
// after 60 s grep is stopped and what it printed until then counts.
QCoro::Task<QStringList> find(QString name);

} // namespace EnvUsage
