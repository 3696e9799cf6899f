#pragma once
// Failing fsync and close for the files under one folder (FailingCalls.cpp):
// in this process while a FailingCalls lives (the test links
// veltar_failingcalls), or in a child started with FailingCallsEnvironment.

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>

extern "C" void veltar_fail_calls(const char *call, const char *folder);

namespace testsupport {

class FailingCalls {
public:
    // call: "fsync" or "close".
    FailingCalls(const char *call, const QString &folder)
    {
        veltar_fail_calls(call, QFile::encodeName(QFileInfo(folder).canonicalFilePath()).constData());
    }
    ~FailingCalls() { veltar_fail_calls(nullptr, nullptr); }
    FailingCalls(const FailingCalls &) = delete;
    FailingCalls &operator=(const FailingCalls &) = delete;
};

// This process's environment with the library preloaded, failing `call`
// under `folder`.
inline QProcessEnvironment FailingCallsEnvironment(const char *call, const QString &folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELTAR_FAILING_CALLS_LIBRARY));
    env.insert(QStringLiteral("VELTAR_FAIL_CALL"), QString::fromLatin1(call));
    env.insert(QStringLiteral("VELTAR_FAIL_UNDER"), QFileInfo(folder).canonicalFilePath());
    return env;
}

} // namespace testsupport
