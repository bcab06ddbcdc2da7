#pragma once

#include "canvas/UndoBlock.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryFile>

#include <atomic>
#include <memory>

class QThread;
class WriteGate;

// What the interface thread hands to the writer and gets back. The writer
// fills it before its future finishes; the owner reads it only after waiting.
struct UndoBlock::Job {
    // The pixels until the writer takes them to store them; given back
    // when neither a file nor an encoding in memory worked.
    QImage block;
    QString fileTemplate;
    QThread* owner = nullptr;
    std::unique_ptr<QTemporaryFile> file;
    QByteArray png;
    std::atomic<bool> abandoned{false};
    // Set only while a test holds the writer; both blocks of one step share the ticket.
    std::shared_ptr<WriteGate> gate;
    quint64 ticket = 0;
};
