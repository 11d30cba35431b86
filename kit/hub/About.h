#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;

// The kit's ready-made "About" content: the app's icon on a tile in the look's colours, its name,
// version and description, a panel of facts when there are any, and the line that it is built on
// the kit. It shows what it is given and follows the shared look.
class LMAboutView final : public QWidget {
    Q_OBJECT

public:
    // Each fact of `lines` is one row; the caller passes no fact twice.
    LMAboutView(const QString& name, const QString& version, const std::optional<QImage>& icon,
                const QString& text, const QStringList& lines, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QWidget* m_tile;
    QLabel* m_name;
    QLabel* m_version;
    QLabel* m_text;
    QWidget* m_facts = nullptr;
    QList<QLabel*> m_lines;
    QLabel* m_velta;
};
