#pragma once

#include <QThread>

class MainWindow;

// The alignment worker: created once by the window and reused for every view.
class AddImageThread : public QThread {
    Q_OBJECT
public:
    explicit AddImageThread(MainWindow* window);

protected:
    void run() override;

private:
    MainWindow* window;
};
