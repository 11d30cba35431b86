#pragma once

#include <QScrollArea>

// The panel's scrolling rows: no frame or background, a vertical bar only as needed. Replacing the
// content keeps a scrolled list where it was, pulled back when the new content is shorter.
class LMMenuScroller final : public QScrollArea {
    Q_OBJECT

public:
    explicit LMMenuScroller(QWidget* parent = nullptr);

    // Takes ownership; the old content is deleted.
    void setContent(QWidget* content);
    // Lays the content out at the width the rows get, at the height it needs there.
    void fit();
    double offset() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_laying = false;
};
