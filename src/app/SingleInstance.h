#pragma once
// One running program per user. The first start holds a lock file and listens
// on a local socket; a later start finds the lock taken, asks the first one to
// come to the front and ends without showing a window.
//
// The name is "VELTARUtility" (VELTAR_INSTANCE_NAME overrides it); the lock is
// QDir::tempPath()/<name>-<uid>.lock, the socket QDir::tempPath()/<name>-<uid>
// (a Unix stream socket), reachable by the same user only. A lock left behind
// by a program that died is taken over. Qt Core and the system's sockets
// only: no network library is loaded at start for this.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLockFile;
class QSocketNotifier;

namespace veltar {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override; // releases the lock

    // Takes the lock. False only when another running instance holds it.
    bool tryAcquire();
    // The first instance: listen for later starts; onActivate runs on each.
    bool listen(std::function<void()> onActivate);
    // A later start: ask the running instance to come to the front.
    // Returns whether the request was delivered.
    bool activateRunning() const;

    QString name() const { return m_name; }
    QString lockPath() const;
    QString serverName() const;
    QString socketPath() const;

private:
    class Client;

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    int m_listener = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::function<void()> m_onActivate;
};

} // namespace veltar
