/*
 * Keeps the kind, text and tooltip in step by setting them in one call; clearing is that call with
 * empty values.
 */
#include "app/OutcomeLabel.h"

OutcomeLabel::OutcomeLabel(QWidget* parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("outcomeLabel"));
    setTextFormat(Qt::PlainText);
}

void OutcomeLabel::showOutcome(Kind kind, const QString& text, const QString& details)
{
    shown = kind;
    setText(text);
    setToolTip(details);
}

void OutcomeLabel::clearOutcome()
{
    showOutcome(Kind::None, QString());
}
