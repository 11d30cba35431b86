#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// The panel's search field: a magnifier, the text, and a clear button while there is text. Only a live
// bar takes the keyboard focus.
class LMMenuSearchBar final : public QWidget {
    Q_OBJECT

public:
    explicit LMMenuSearchBar(bool live, QWidget* parent = nullptr);

    QString query() const;
    void setQuery(const QString& query);
    // Called at every opening: a live bar takes the focus, so typing starts at once.
    void focus();

    QLineEdit* field() const { return m_field; }
    QToolButton* clearButton() const { return m_clear; }

signals:
    void queryChanged(const QString& query);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    bool m_live;
    QLineEdit* m_field;
    QToolButton* m_clear;
};
