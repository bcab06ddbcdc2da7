#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

// Runs part of a test as an ordinary user, for checks that permissions
// refuse something: root may write read-only files and fill read-only
// folders. A privileged test process runs the part in a forked child that
// has become the user "nobody"; an unprivileged one runs it directly.
class AsOrdinaryUser {
public:
    // The user and group "nobody" of Debian.
    static constexpr uid_t nobodyUser = 65534;
    static constexpr gid_t nobodyGroup = 65534;

    struct Outcome {
        // The part's own answer.
        QStringList values;
        // Why the part gave no answer; empty when it did.
        QString failure;
        bool ran() const { return failure.isEmpty(); }
    };

    static bool privileged();

    // Gives folder and all in it to the user the part runs as. Fails with
    // the reason when that user could not reach the folder.
    static bool handOver(const QString& folder, QString* reason);

    // The part must not use the test macros: it answers with values that
    // the test then checks. In a child it ends with the part.
    static Outcome run(const std::function<QStringList()>& part);
};
