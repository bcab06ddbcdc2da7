#pragma once

#include <QString>
#include <QStringList>

// Walks a command-line tool's arguments the way both tools read them: "-"
// alone, a name without a leading dash and everything after "--" are
// positional; any other argument is an option, "--name=value" carrying its
// value and "-o value" or "--name value" taking the next argument.
class CommandLineReader {
public:
    explicit CommandLineReader(const QStringList& arguments);

    // Moves to the next option, collecting positional names on the way;
    // false once the arguments are used up.
    bool nextOption();
    // The option as given, and its name without an attached "=value".
    const QString& argument() const { return current; }
    const QString& name() const { return currentName; }
    // The option's value, attached or else the next argument; false when
    // there is none.
    bool takeValue(QString* value);

    const QStringList& positional() const { return names; }

    // Whether the option is one every tool knows, -h / --help or --version;
    // if so it sets the flag it asks for.
    bool isStandardFlag(bool* helpRequested, bool* versionRequested) const;

private:
    QStringList arguments;
    int next = 0;
    bool optionsEnded = false;
    QString current;
    QString currentName;
    QString attachedValue;
    bool hasAttachedValue = false;
    QStringList names;
};
