#pragma once

#include <QLabel>

// The right end of the status bar: what the last alignment or edit of the
// document came to, kept until the next one replaces it. Status tips and the
// ordinary messages use the other end and leave it alone.
class OutcomeLabel : public QLabel {
    Q_OBJECT
public:
    // What the label reports: a summary of the listed views follows later
    // changes of the list; a result (an edit, a cancel) stays as it was said.
    enum class Kind { None, ViewSummary, Result };

    explicit OutcomeLabel(QWidget* parent = nullptr);

    void showOutcome(Kind kind, const QString& text, const QString& details = QString());
    void clearOutcome();
    Kind kind() const { return shown; }

private:
    Kind shown = Kind::None;
};
