/*
 * Splits an argument list into options and positional names in one forward pass. nextOption()
 * stops at an option and leaves its text, name and attached value in members that takeValue() and
 * isStandardFlag() then read, so both speak of the option found last. The positional list is
 * complete only once nextOption() has returned false.
 */
#include "tools/CommandLineReader.h"

CommandLineReader::CommandLineReader(const QStringList& arguments)
    : arguments(arguments)
{
}

bool CommandLineReader::nextOption()
{
    while (next < arguments.size()) {
        const QString& argument = arguments.at(next++);
        if (optionsEnded || argument == QLatin1String("-") || !argument.startsWith(QLatin1Char('-'))) {
            names << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        current = argument;
        currentName = argument;
        attachedValue.clear();
        hasAttachedValue = false;
        // The first '=' splits: "--out=a=b" gives the name "--out" and the value "a=b". An option
        // with a single dash is left whole.
        const int equals = argument.indexOf(QLatin1Char('='));
        if (argument.startsWith(QLatin1String("--")) && equals > 0) {
            currentName = argument.left(equals);
            attachedValue = argument.mid(equals + 1);
            hasAttachedValue = true;
        }
        return true;
    }
    return false;
}

bool CommandLineReader::takeValue(QString* value)
{
    if (hasAttachedValue) {
        *value = attachedValue;
        return true;
    }
    if (next >= arguments.size())
        return false;
    *value = arguments.at(next++);
    return true;
}

bool CommandLineReader::isStandardFlag(bool* helpRequested, bool* versionRequested) const
{
    if (current == QLatin1String("-h") || current == QLatin1String("--help")) {
        *helpRequested = true;
        return true;
    }
    if (current == QLatin1String("--version")) {
        *versionRequested = true;
        return true;
    }
    return false;
}
