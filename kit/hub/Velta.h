#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One module of the suite: how it is found on disk, how the suite keeps it running, where it belongs
// and how it shows in the menu bar. The catalogue is compiled in and never changes at run time.
struct LMModule {
    // How the suite starts and watches a module; the JSON text is the case name.
    enum class Start { core, service, login, demand, part, timer };

    QString id;
    QString ru;
    QString en;
    QString about;
    QString symbol;
    QString project;
    // The bundle's file name without ".app"; empty when the module has no app.
    QString app;
    // The process name a running module is recognised by; empty when there is none.
    QString exe;
    // The app's bundle id, also its status icon's; empty when it has no icon of its own.
    QString bundle;
    Start start = Start::core;
    QStringList agents;
    std::optional<int> port;
    // For a `part` module: the id of the module it lives in.
    std::optional<QString> parent;
    QStringList roles;
    // Folds into the hub app's one icon in one-icon mode.
    bool fold = true;
    // May be replaced while it runs.
    bool live = true;

    bool operator==(const LMModule&) const = default;

    // The seventeen rows, in their order, built once.
    static const QList<LMModule>& all();
    // The first row with exactly this id.
    static std::optional<LMModule> find(const QString& id);
    // The first row with a non-empty bundle equal to `bundle`; an empty text finds nothing.
    static std::optional<LMModule> findBundle(const QString& bundle);

    // Every field under its own name; `port` and `parent` only when present.
    QJsonObject toJson() const;
    // Every key required except `port` and `parent`, each of its own JSON type; none otherwise.
    [[nodiscard]] static std::optional<LMModule> fromJson(const QJsonObject& json);
};

QString lmStartName(LMModule::Start start);
[[nodiscard]] std::optional<LMModule::Start> lmStartNamed(const QString& name);
