#pragma once

#include "kit/agent/Agent.h"
#include "kit/hub/VeltaSupervisor.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A one-shot security check of the machine and of the suite's own secrets: it only reports, each
// line passed or not, in fixed Russian texts. It blocks while its tools run (10 s each at most) and
// while it asks the file agent (2 s): never on the main thread.
class LMVeltaDoctor {
public:
    struct Line {
        bool ok = false;
        QString text;

        bool operator==(const Line&) const = default;
    };

    // What the check looks at. The system's by default; a test overrides what it fakes.
    class World {
    public:
        virtual ~World() = default;
        virtual LMRun::Out run(const QString& path, const QStringList& arguments, double timeout);
        // The whole file; none when it cannot be read, is no regular file or is larger than the
        // knowledge index may grow.
        virtual std::optional<QByteArray> read(const QString& path);
        virtual bool exists(const QString& path);
        // The permission bits; none when the file's attributes cannot be read.
        virtual std::optional<unsigned> mode(const QString& path);
        // The names directly inside a folder, in listing order; empty when it cannot be listed.
        virtual QStringList entries(const QString& folder);
        virtual LMAgent::Status ping(double timeout);
        virtual QString home();
        virtual QString hubRoot();
        virtual QString agentKey();
        virtual bool looksSecret(const QString& text);
    };

    // Seven lines, or eight when the agent key's mode can be read, in their fixed order.
    static QList<Line> run();
    static QList<Line> run(World& world);

    // The ".env.local" key files in the folders directly inside `config` that group or others may
    // read or write, in listing order.
    static QStringList openSecrets(const QString& config);
    static QStringList openSecrets(World& world, const QString& config);
};
