#pragma once

#include <QByteArray>

// Puts an environment variable back as it was (set or not) when the guard
// goes, however the test changed it meanwhile.
class EnvironmentVariableGuard {
public:
    explicit EnvironmentVariableGuard(const char* name)
        : name(name)
        , wasSet(qEnvironmentVariableIsSet(name))
        , saved(qgetenv(name))
    {
    }
    ~EnvironmentVariableGuard()
    {
        if (wasSet)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }
    EnvironmentVariableGuard(const EnvironmentVariableGuard&) = delete;
    EnvironmentVariableGuard& operator=(const EnvironmentVariableGuard&) = delete;

private:
    const char* name;
    bool wasSet;
    QByteArray saved;
};
