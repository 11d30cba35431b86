#pragma once

#include "kit/projects/Projects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// A home folder of the test's own (HOME points there), with a projects folder and the scan's files inside.
class ProjectsHome {
public:
    ProjectsHome() {
        m_saved = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_dir.path()));
        LMProjectsScan::setRoot(root());
        LMProjectsScan::setGamesFile(path(QStringLiteral(".tessa-works/external-projects.json")));
        LMProjectsScan::setSpecsFile(path(QStringLiteral("Library/Caches/Lumora/specs.json")));
        LMProjectsFile::setPath(path(QStringLiteral("Library/Application Support/Lumora/projects.json")));
        QDir().mkpath(root());
    }
    ~ProjectsHome() { qputenv("HOME", m_saved); }
    ProjectsHome(const ProjectsHome&) = delete;
    ProjectsHome& operator=(const ProjectsHome&) = delete;

    QString home() const { return m_dir.path(); }
    QString root() const { return path(QStringLiteral("Projects")); }
    QString path(const QString& relative) const { return m_dir.path() + u'/' + relative; }
    QString project(const QString& name) const { return root() + u'/' + name; }

    // Writes `data` at `relative` below the home folder, making the folders on the way.
    QString write(const QString& relative, const QByteArray& data) const {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file));
        out.write(data);
        return file;
    }
    QString mkdir(const QString& relative) const {
        QDir().mkpath(path(relative));
        return path(relative);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
};
