#pragma once

#include "canvas/UndoBlock.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryFile>

#include <atomic>
#include <memory>
#include <vector>

class QThread;
class WriteGate;

// What the interface thread hands to the writer and gets back. The writer
// fills it before its future finishes; the owner reads it only after waiting.
struct UndoBlock::Job {
    // A shared copy of the pixels while the writer stores them; let go of
    // once stored, kept when neither a file nor an encoding in memory worked.
    QImage block;
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    QString fileTemplate;
    QThread* owner = nullptr;
    // The bands' PNG files one after the other, in the file or, when no
    // temporary file can be written, in memory.
    std::unique_ptr<QTemporaryFile> file;
    QByteArray png;
    // Where each band's PNG ends in file or png.
    std::vector<qint64> stripEnds;
    std::atomic<bool> abandoned{false};
    // Set only while a test holds the writer; both blocks of one step share the ticket.
    std::shared_ptr<WriteGate> gate;
    quint64 ticket = 0;
};

// A read of a block back from its file, ahead of the undo or redo that needs it.
struct UndoBlock::Reading {
    QImage pixels;
    std::atomic<bool> abandoned{false};
};
