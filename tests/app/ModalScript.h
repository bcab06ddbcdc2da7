#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

// Answers the modal dialogs a command opens, in order, from a timer: each step
// gets the active modal widget and returns true once it has answered it. A
// dialog that no step expects is rejected and recorded, so a test never waits
// for a person.
class ModalScript {
public:
    using Step = std::function<bool(QWidget*)>;

    ModalScript()
        : previous(newest())
    {
        // Only the newest script answers while scripts are nested.
        newest() = this;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
    }

    // A step never reached means a dialog the test expected did not appear:
    // the test fails, unless it said the steps may go unused.
    ~ModalScript()
    {
        newest() = previous;
        if (!steps.empty() && !stepsOptional && !QTest::currentTestFailed())
            QTest::qFail(qPrintable(QStringLiteral("%1 expected dialog(s) never appeared").arg(steps.size())),
                         __FILE__, __LINE__);
    }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    ModalScript& then(Step step)
    {
        steps.push_back(std::move(step));
        return *this;
    }

    // A message box: records its icon, title, text and buttons, then clicks
    // the button with the given text (the only button when empty).
    ModalScript& answerMessage(const QString& buttonText = QString())
    {
        return then([this, buttonText](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box)
                return false;
            Message seen;
            seen.icon = box->icon();
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.informative = box->informativeText();
            for (QAbstractButton* button : box->buttons())
                seen.buttons << button->text();
            if (box->defaultButton())
                seen.defaultButton = box->defaultButton()->text();
            messages.push_back(seen);
            QAbstractButton* target = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                if (buttonText.isEmpty() || button->text() == buttonText)
                    target = button;
            }
            if (!target)
                return false;
            target->click();
            return true;
        });
    }

    // The save prompt or any box left with Escape.
    ModalScript& escapeMessage()
    {
        return then([](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box)
                return false;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
            return true;
        });
    }

    // A file dialog: records its filter choice, picks a filter and a file,
    // or cancels when fileName is empty.
    ModalScript& answerFileDialog(const QString& fileName, const QString& filter = QString())
    {
        return then([this, fileName, filter](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog)
                return false;
            // The dialog lists its folder on a thread and, once the listing
            // arrives, selects the file it was opened on; an answer given
            // before that would be replaced by the selection.
            if (!folderListed(dialog)) {
                waiting = true;
                return false;
            }
            offeredFilters = dialog->nameFilters();
            caption = dialog->windowTitle();
            startFolder = dialog->directory().absolutePath();
            preselectedFilter = dialog->selectedNameFilter();
            if (fileName.isEmpty()) {
                dialog->reject();
                return true;
            }
            if (!filter.isEmpty())
                dialog->selectNameFilter(filter);
            dialog->selectFile(fileName);
            // selectFile leaves the name field alone while it has the focus.
            if (auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                nameField->setText(fileName);
            static_cast<QDialog*>(dialog)->accept();
            return true;
        });
    }

    // Any other dialog, accepted or rejected; `prepare` may set it up first.
    ModalScript& answerDialog(const char* className, bool accept,
                              std::function<void(QDialog*)> prepare = nullptr)
    {
        return then([className, accept, prepare](QWidget* widget) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (!dialog || !dialog->inherits(className))
                return false;
            if (prepare)
                prepare(dialog);
            if (accept)
                dialog->accept();
            else
                dialog->reject();
            return true;
        });
    }

    bool finished() const { return steps.empty(); }
    // For a command that may or may not open the dialogs scripted.
    ModalScript& mayStayUnanswered()
    {
        stepsOptional = true;
        return *this;
    }

    struct Message {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QString informative;
        QStringList buttons;
        QString defaultButton;
    };
    std::vector<Message> messages;
    QStringList unexpected;
    QStringList offeredFilters;
    QString preselectedFilter;
    QString caption;
    QString startFolder;

private:
    static bool folderListed(QFileDialog* dialog)
    {
        const char* const listed = "tandrelFolderListed";
        const char* const ticks = "tandrelTicksSeen";
        if (!dialog->property(listed).isValid()) {
            dialog->setProperty(listed, false);
            if (auto* model = dialog->findChild<QFileSystemModel*>()) {
                QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog,
                                 [dialog, listed] { dialog->setProperty(listed, true); });
            }
        }
        // A folder already listed by an earlier dialog is not announced
        // again, but its entries are there.
        bool entriesThere = false;
        if (auto* model = dialog->findChild<QFileSystemModel*>())
            entriesThere = model->rowCount(model->index(dialog->directory().absolutePath())) > 0;
        const int seen = dialog->property(ticks).toInt() + 1;
        dialog->setProperty(ticks, seen);
        // A few ticks more let the dialog's own selection land first; an empty
        // folder that is never announced gives way after the safety limit.
        return ((dialog->property(listed).toBool() || entriesThere) && seen > 5) || seen > safetyTicks;
    }

    static ModalScript*& newest()
    {
        static ModalScript* script = nullptr;
        return script;
    }

    void tick()
    {
        if (newest() != this)
            return;
        QWidget* widget = QApplication::activeModalWidget();
        if (!widget || !widget->isVisible())
            return;
        if (!steps.empty()) {
            waiting = false;
            if (steps.front()(widget))
                steps.pop_front();
            else if (!waiting && ++mismatches > 200)
                rejectUnexpected(widget);
            return;
        }
        rejectUnexpected(widget);
    }

    void rejectUnexpected(QWidget* widget)
    {
        mismatches = 0;
        QString description = QString::fromLatin1(widget->metaObject()->className());
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            description += QStringLiteral(": ") + box->text();
        unexpected << description;
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
        else
            widget->close();
    }

    // The timer's ticks (10 ms) after which a dialog waiting for its folder
    // is answered anyway.
    static constexpr int safetyTicks = 3000;

    ModalScript* previous;
    QTimer timer;
    std::deque<Step> steps;
    int mismatches = 0;
    // Set by a step that recognised its dialog but is not ready to answer yet.
    bool waiting = false;
    bool stepsOptional = false;
};
