#pragma once

#include <QFuture>
#include <QImage>

#include <memory>

class UndoStore;

// One rectangle of pixels kept for undo. A background writer keeps it as PNG
// in a temporary file (or in memory when no temporary file can be written);
// besides, the pixels themselves may stay in memory, so that an undo or redo
// needs no decoding. The canvas decides which blocks keep their pixels.
class UndoBlock {
public:
    // Made by UndoStore::keep.
    struct Job;
    struct Reading;
    UndoBlock(UndoStore& store, std::shared_ptr<Job> job, QFuture<void> written, QImage pixels);
    // Waits for the write or read under way, unless not started; removes the file.
    ~UndoBlock();
    UndoBlock(const UndoBlock&) = delete;
    UndoBlock& operator=(const UndoBlock&) = delete;

    // The block's pixels, taken out of the block: from memory when it keeps
    // them, else read back from its file (waiting for its write or for the
    // read ahead, under the busy cursor). Null when they cannot be read back.
    QImage takePixels();
    // The block keeps these pixels, which are its own, in memory again.
    void givePixels(QImage pixels);
    // Whether the pixels are in memory now.
    bool keepsPixels() const { return !pixels.isNull(); }
    // Whether they are being read back ahead of the move that needs them.
    bool readingAhead() const;
    // True once the writer has stored the block and let go of its pixels:
    // from then on the owner may write into the pixels it takes.
    bool isWritten() const;
    qint64 byteCount() const;

    // Keeps the pixels in memory: reads them back in the background when
    // only the file holds them.
    void keepInMemory();
    // Lets go of the pixels in memory once the file holds them.
    void leaveOnDisk();

private:
    // Lets a job a test holds go on, then waits for it.
    void waitForWrite();
    QImage readBack();

    UndoStore& store;
    std::shared_ptr<Job> job;
    QFuture<void> written;
    QImage pixels;
    std::shared_ptr<Reading> reading;
    QFuture<void> read;
};
