#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QVector>

// Writes a corpus of picture files into a folder: legal files of every
// readable format, and hostile ones of those and of formats outside the list
// (bombs claiming sizes their bytes cannot hold, truncated files, data past
// the end, refused compressions), plus a FIFO, a folder and a device under
// picture names. Every file is made at run time from a few bytes or a small
// generated picture; each entry says what ImageFile::read must do with it.
class CorpusBuilder {
public:
    struct Entry {
        QString format;   // "JPEG", "MNG", ...
        QString attack;   // what the file tries, or "legal"
        QString fileName; // inside the folder
        bool readable = false;
        QSize size;       // the picture a readable file gives
        QString reason;   // a part of the refusal's message
        // Refused by the decoder once the header checks pass, which
        // ImageFile::readProblem cannot foresee.
        bool decoderRefuses = false;
        // At a format's bound: the checks before decoding pass, and the
        // decoder may read what follows or refuse it.
        bool passesChecks = false;
        int memoryBoundMb = 0; // the reading process's peak memory may not pass it
    };

    // The peak memory allowed while a hostile file is refused.
    static constexpr int hostileMemoryMb = 100;
    // Generous: a legal file's pixels, the decoder and the process itself.
    static constexpr int legalMemoryMb = 250;

    // Writes the corpus into folder (which must exist); entries whose file
    // could not be made (no FIFO on this system) are left out.
    static QVector<Entry> build(const QString& folder);

    // A GIF of the picture's grey levels, LZW-coded as common encoders do
    // (a clear code when the table is full).
    static QByteArray gif(const QImage& picture);
};
