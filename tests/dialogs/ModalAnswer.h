#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Answers the next modal dialog from inside its event loop: waits until the
// dialog is up, then hands it to `answer`. A dialog that does not come up
// within boundMs, or is still up boundMs after its answer, fails the test
// that armed the answerer, and whatever modal dialog then shows up while
// that test runs is closed: its exec() returns rather than waiting for a
// person. The bound only ends a wait that has already gone wrong.
inline void answerModal(std::function<void(QWidget*)> answer, int boundMs = 30000)
{
    struct Waiter {
        std::function<void(QWidget*)> answer;
        QByteArray function = QTest::currentTestFunction();
        QByteArray tag = QTest::currentDataTag();
        QElapsedTimer since;
        QPointer<QWidget> answered;
        bool failed = false;
    };
    auto waiter = std::make_shared<Waiter>();
    waiter->answer = std::move(answer);
    waiter->since.start();

    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, waiter, boundMs] {
        auto stop = [timer] {
            timer->stop();
            timer->deleteLater();
        };
        // The answerer belongs to the test that armed it.
        if (waiter->function != QByteArray(QTest::currentTestFunction())
            || waiter->tag != QByteArray(QTest::currentDataTag())) {
            if (!waiter->answered && !waiter->failed)
                qWarning("answerModal: the test ended before its modal dialog came up");
            stop();
            return;
        }
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog && !dialog->isVisible())
            dialog = nullptr;
        auto close = [](QWidget* widget) {
            if (auto* modal = qobject_cast<QDialog*>(widget))
                modal->reject();
            else
                widget->close();
        };
        if (waiter->failed) {
            if (dialog)
                close(dialog);
            return;
        }
        if (waiter->answered) {
            // Answered: done once that dialog has gone.
            if (!waiter->answered->isVisible() || waiter->answered != dialog) {
                stop();
                return;
            }
        } else if (dialog) {
            waiter->answered = dialog;
            waiter->since.restart();
            waiter->answer(dialog);
            if (!waiter->answered || !waiter->answered->isVisible())
                stop();
            return;
        }
        if (waiter->since.elapsed() < boundMs)
            return;
        waiter->failed = true;
        QTest::qFail(waiter->answered ? "the modal dialog was still up long after its answer"
                                      : "no modal dialog came up to be answered",
                     __FILE__, __LINE__);
        if (dialog)
            close(dialog);
    });
    timer->start();
}
