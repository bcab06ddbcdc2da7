#pragma once

#include <QFuture>
#include <QImage>

#include <memory>

class UndoStore;

// One rectangle of pixels kept for undo. The interface thread hands over a
// copy of it; a background writer keeps it as PNG in a temporary file, or as
// PNG in memory when no temporary file can be written.
class UndoBlock {
public:
    // Made by UndoStore::keep.
    struct Job;
    UndoBlock(std::shared_ptr<Job> job, QFuture<void> written);
    // Waits for the write, unless it has not started yet; removes the file.
    ~UndoBlock();
    UndoBlock(const UndoBlock&) = delete;
    UndoBlock& operator=(const UndoBlock&) = delete;

    // The block as it was handed over; waits for this block's write only.
    // Null when it could be kept nowhere or cannot be read back.
    QImage load();
    // Waits for the write; true when the block lives in memory, not on disk.
    bool inMemory();

private:
    // Lets a job a test holds go on, then waits for it.
    void waitForWrite();

    std::shared_ptr<Job> job;
    QFuture<void> written;
};
