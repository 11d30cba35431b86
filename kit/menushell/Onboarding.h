#pragma once

#include <QString>
#include <QUuid>

class Defaults;

// One page of an app's first-launch introduction. Every page made gets an id of its own, so two pages
// with the same texts are never equal.
struct LMOnboardingPage {
    QUuid id;
    QString symbol;
    QString title;
    QString text;

    LMOnboardingPage(QString symbol, QString title, QString text);
    bool operator==(const LMOnboardingPage&) const = default;
};

// Whether an app's pages were seen: a flag under "lm.onboarded.<app>" in the given store.
namespace LMOnboarding {

QString key(const QString& app);
bool needed(const QString& app, const Defaults& defaults);
void done(const QString& app, Defaults& defaults);
void reset(const QString& app, Defaults& defaults);

} // namespace LMOnboarding
