#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers the next modal dialog from inside its event loop: waits until the
// dialog is up, then hands it to `answer`.
inline void answerModal(std::function<void(QWidget*)> answer, int attempts = 200)
{
    QTimer::singleShot(10, [answer, attempts] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            answer(dialog);
        else if (attempts > 0)
            answerModal(answer, attempts - 1);
    });
}
