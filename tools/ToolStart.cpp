/*
 * Sets up process-wide state for the command-line tools and gives their common answers to a bad
 * command line, help and version. File names are decoded through the locale codec, so
 * keepFileNameBytes() has to run before arguments() for invalid bytes to survive. The message
 * filter works from two file-level variables that quietLibraries() sets. answer() prints the name
 * and version stored by nameApplication(), so that call comes first.
 */
#include "tools/ToolStart.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>
#include <QTranslator>

#include <cstdio>
#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Resources of a static library are registered by name, outside any namespace.
static void registerTranslations()
{
    Q_INIT_RESOURCE(tandrel_translations);
}

namespace {

// UTF-8 whose invalid bytes become lone low surrogates U+DC80 to U+DCFF and
// back, so that no byte of a file name is lost. Valid UTF-8 never decodes
// to a lone surrogate, so the way back is unambiguous.
class ByteKeepingUtf8 : public QTextCodec {
public:
    // Differs from utf8Mib, so a second keepFileNameBytes() call finds another number and leaves
    // the installed codec alone.
    static constexpr int mib = 3000;

    QByteArray name() const override { return QByteArrayLiteral("UTF-8 (bytes kept)"); }
    int mibEnum() const override { return mib; }

protected:
    // Decodes one sequence at a time. A byte that starts no well-formed sequence is escaped alone
    // and decoding resumes at the very next byte: 41 FF 42 gives U+0041, U+DCFF, U+0042. The
    // converter state is not used, so a sequence cut off by the end of the input is escaped byte
    // by byte.
    QString convertToUnicode(const char* in, int length, ConverterState*) const override
    {
        const auto* bytes = reinterpret_cast<const uchar*>(in);
        QString text;
        text.reserve(length);
        int i = 0;
        while (i < length) {
            const uint code = decodeOne(bytes + i, length - i);
            if (code == invalid) {
                text += QChar(ushort(escapeBase + bytes[i]));
                ++i;
                continue;
            }
            if (QChar::requiresSurrogates(code)) {
                text += QChar(QChar::highSurrogate(code));
                text += QChar(QChar::lowSurrogate(code));
            } else {
                text += QChar(ushort(code));
            }
            // decodeOne() accepted this lead byte, so the length is 1 to 4 and the loop always
            // advances.
            i += sequenceLength(bytes[i]);
        }
        return text;
    }

    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override
    {
        QByteArray bytes;
        // Three bytes cover any single unit, and a surrogate pair needs four for its two units.
        bytes.reserve(length * 3);
        int i = 0;
        // A pair split between two calls.
        if (state && state->remainingChars == 1 && length > 0 && in[0].isLowSurrogate()) {
            appendCode(&bytes, QChar::surrogateToUcs4(ushort(state->state_data[0]), in[0].unicode()));
            state->remainingChars = 0;
            i = 1;
        }
        for (; i < length; ++i) {
            const ushort unit = in[i].unicode();
            if (QChar::isHighSurrogate(unit)) {
                if (i + 1 < length && in[i + 1].isLowSurrogate()) {
                    appendCode(&bytes, QChar::surrogateToUcs4(unit, in[i + 1].unicode()));
                    // Skips the low half, which would otherwise be met again as a lone surrogate
                    // and written a second time.
                    ++i;
                } else if (i + 1 == length && state) {
                    // The low half may open the next call's input, so the high half waits in the
                    // state.
                    state->state_data[0] = unit;
                    state->remainingChars = 1;
                } else {
                    bytes += '?';
                }
            } else if (unit >= escapeBase + firstEscapedByte && unit <= escapeBase + lastByte) {
                bytes += char(unit - escapeBase);
            } else if (QChar::isLowSurrogate(unit)) {
                // The escape range lies within the low surrogates, so it is tested first; what is
                // left here stands for no byte.
                bytes += '?';
            } else {
                appendCode(&bytes, unit);
            }
        }
        return bytes;
    }

private:
    // Lies above U+10FFFF, so no decoded code point can equal it.
    static constexpr uint invalid = 0xFFFFFFFF;
    static constexpr ushort escapeBase = 0xDC00;
    static constexpr ushort firstEscapedByte = 0x80;
    static constexpr ushort lastByte = 0xFF;

    // The length a lead byte announces, or 0 for a byte that cannot start a sequence: continuation
    // bytes 80 to BF, C0 and C1, whose two-byte forms would be overlong, and F5 upwards, which
    // would pass U+10FFFF.
    static int sequenceLength(uchar lead)
    {
        if (lead < 0x80)
            return 1;
        if (lead >= 0xC2 && lead <= 0xDF)
            return 2;
        if (lead >= 0xE0 && lead <= 0xEF)
            return 3;
        if (lead >= 0xF0 && lead <= 0xF4)
            return 4;
        return 0;
    }

    // The code point of the well-formed sequence at bytes, or invalid
    // (overlong forms, surrogates and values past U+10FFFF included).
    static uint decodeOne(const uchar* bytes, int available)
    {
        const int length = sequenceLength(bytes[0]);
        // Checked before any further byte is read, so the loop below stays within the input.
        if (length == 0 || length > available)
            return invalid;
        if (length == 1)
            return bytes[0];
        // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0xFF >> 4 = 0x0F, and
        // code goes from 0x2 to 0x82 to 0x20AC.
        uint code = bytes[0] & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            if ((bytes[k] & 0xC0) != 0x80)
                return invalid;
            code = (code << 6) | (bytes[k] & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length. E0 80 80 decodes to
        // 0, which is below 0x800, and is refused as overlong.
        static const uint least[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return invalid;
        return code;
    }

    // Writes the shortest form for the code point. Callers join pairs and deal with lone
    // surrogates beforehand, so no surrogate arrives here.
    static void appendCode(QByteArray* bytes, uint code)
    {
        if (code < 0x80) {
            *bytes += char(code);
        } else if (code < 0x800) {
            *bytes += char(0xC0 | (code >> 6));
            *bytes += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *bytes += char(0xE0 | (code >> 12));
            *bytes += char(0x80 | ((code >> 6) & 0x3F));
            *bytes += char(0x80 | (code & 0x3F));
        } else {
            *bytes += char(0xF0 | (code >> 18));
            *bytes += char(0x80 | ((code >> 12) & 0x3F));
            *bytes += char(0x80 | ((code >> 6) & 0x3F));
            *bytes += char(0x80 | (code & 0x3F));
        }
    }
};

// The standard UTF-8 codec's number.
constexpr int utf8Mib = 106;

bool librariesQuiet = false;
QtMessageHandler passedOn = nullptr;

void dropLibraryChatter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (librariesQuiet && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg))
        return;
    if (passedOn)
        passedOn(type, context, message);
}

} // namespace

namespace ToolStart {

void keepFileNameBytes()
{
    QTextCodec* locale = QTextCodec::codecForLocale();
    if (!locale || locale->mibEnum() != utf8Mib)
        return;
    // Qt owns every codec made and deletes them at exit.
    static QTextCodec* keeping = new ByteKeepingUtf8;
    QTextCodec::setCodecForLocale(keeping);
}

QStringList arguments(int argc, char* argv[])
{
    QStringList decoded;
    for (int i = 1; i < argc; ++i)
        decoded << QFile::decodeName(QByteArray(argv[i]));
    return decoded;
}

void quietLibraries(bool verbose)
{
    librariesQuiet = !verbose;
    // The static initialiser runs once, so a later call changes only the quiet flag. Installing
    // again would return dropLibraryChatter itself, and through passedOn it would then call itself
    // without end.
    static const QtMessageHandler previous = qInstallMessageHandler(dropLibraryChatter);
    passedOn = previous;
}

void nameApplication(const QString& tool, const QString& version)
{
    QCoreApplication::setApplicationName(tool);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvik"));
    QCoreApplication::setApplicationVersion(version);
}

bool speakEnglish()
{
    // load() finds the ":/" path only once the resource is registered.
    registerTranslations();
    // Owned by the application, which takes it off again when it goes.
    auto* english = new QTranslator(QCoreApplication::instance());
    if (!english->load(QStringLiteral(":/translations/tandrel_en.qm"))) {
        // It was never installed, so it goes now instead of staying a child of the application
        // until exit.
        delete english;
        return false;
    }
    return QCoreApplication::installTranslator(english);
}

void keepFreedMemory()
{
#ifdef __GLIBC__
    // Large blocks from the heap rather than from mappings of their own, and
    // the heap never trimmed: a freed image's pages serve the next one.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

// A usage error wins over help, and help over version. runTheJob is -1, so it cannot be mistaken
// for the exit statuses 0 and 2 returned here.
int answer(const QString& usageError, bool helpRequested, bool versionRequested, const QString& usage)
{
    const QString tool = QCoreApplication::applicationName();
    if (!usageError.isEmpty()) {
        QTextStream(stderr) << tool << ": " << usageError << '\n'
                            << QCoreApplication::translate("main", "Run %1 --help for the options.").arg(tool)
                            << '\n';
        return badCommandLine;
    }
    if (helpRequested) {
        QTextStream(stdout) << usage;
        return 0;
    }
    if (versionRequested) {
        QTextStream(stdout) << tool << ' ' << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }
    return runTheJob;
}

} // namespace ToolStart
