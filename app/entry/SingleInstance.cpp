#include "app/entry/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

constexpr const char* socketName = "socket";
constexpr const char* lockName = "instance.lock";
constexpr const char* linesSeen = "vesk-lines";

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

} // namespace

std::filesystem::path SingleInstance::folderFor(const std::optional<std::filesystem::path>& runtime,
                                                const Paths& paths) {
    if (runtime && runtime->is_absolute()) {
        return *runtime / "vesk-for-mac";
    }
    return paths.support() / "instance";
}

std::optional<std::string> SingleInstance::checkFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "the folder " + folder.string() + " could not be made: " + std::strerror(errno);
    }
    struct stat seen {};
    if (::lstat(folder.c_str(), &seen) != 0) {
        return "the folder " + folder.string() + " could not be read: " + std::strerror(errno);
    }
    if (!S_ISDIR(seen.st_mode)) {
        return folder.string() + " is not a folder";
    }
    if (seen.st_uid != ::geteuid()) {
        return "the folder " + folder.string() + " belongs to another user";
    }
    if ((seen.st_mode & 07777) != 0700) {
        return "the folder " + folder.string() + " has mode " + octal(seen.st_mode & 07777) +
               ", not 0700";
    }
    return std::nullopt;
}

QByteArrayList SingleInstance::requestLines(const QStringList& arguments) {
    QByteArrayList lines;
    if (arguments.isEmpty()) {
        lines << QByteArrayLiteral("show-setup");
    }
    for (const QString& argument : arguments) {
        lines << QByteArrayLiteral("open ") + argument.toUtf8();
    }
    return lines;
}

SingleInstance::SingleInstance(std::filesystem::path folder,
                               std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), log_(std::move(log)) {}

SingleInstance::~SingleInstance() {
    if (server_ != nullptr) {
        server_->close();
    }
}

QString SingleInstance::socketPath() const {
    return QString::fromStdString((folder_ / socketName).string());
}

SingleInstance::Role SingleInstance::claim() {
    if (std::optional<std::string> problem = checkFolder(folder_)) {
        log_("Vesk for Mac runs without hearing from later launches: " + *problem);
        return Role::alone;
    }
    lock_ = std::make_unique<QLockFile>(QString::fromStdString((folder_ / lockName).string()));
    // Held for the whole life of the first launch: only a dead holder's lock is taken over.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        return Role::later;
    }
    // Holding the lock, a socket that still answers belongs to a launch that did not take it.
    {
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            lock_->unlock();
            return Role::later;
        }
    }
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath())) {
        log_("Vesk for Mac runs without hearing from later launches: " +
             server_->errorString().toStdString());
        delete server_;
        server_ = nullptr;
        lock_->unlock();
        return Role::alone;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            serve(socket);
        }
    });
    return Role::first;
}

bool SingleInstance::send(const QByteArrayList& lines, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The first launch may hold the lock and not listen yet: try again until the deadline.
    while (true) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            break;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        socket.abort();
        QThread::msleep(50);
    }
    for (const QByteArray& line : lines) {
        socket.write(line + '\n');
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())))) {
            return false;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

void SingleInstance::serve(QLocalSocket* socket) {
    socket->setParent(this);
    // A line longer than the limit never fits: it is dropped, not gathered.
    socket->setReadBufferSize(lineLimit + 1);
    socket->setProperty(linesSeen, QVariant(0));
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLines(socket); });
    QTimer::singleShot(connectionTimeoutMs, socket, [socket] { socket->abort(); });
    readLines(socket);
}

void SingleInstance::drop(QLocalSocket* socket, const std::string& why) {
    log_("Dropped a request from another launch: " + why);
    socket->abort();
    socket->deleteLater();
}

void SingleInstance::readLines(QLocalSocket* socket) {
    while (socket->isOpen() && socket->canReadLine()) {
        const int seen = socket->property(linesSeen).toInt() + 1;
        socket->setProperty(linesSeen, QVariant(seen));
        if (seen > linesPerConnection) {
            drop(socket, "more than " + std::to_string(linesPerConnection) + " lines");
            return;
        }
        QByteArray line = socket->readLine(lineLimit + 2);
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (line.size() > lineLimit) {
            drop(socket, "a line longer than " + std::to_string(lineLimit) + " bytes");
            return;
        }
        if (line == "show-setup") {
            Q_EMIT showSetup();
        } else if (line.startsWith("open ")) {
            // The address goes only to the model, which checks it before anything is kept.
            Q_EMIT openLink(QString::fromUtf8(line.mid(5)));
        } else {
            // The line is not repeated: it may hold anything.
            log_("Dropped an unknown request from another launch");
        }
    }
    if (socket->isOpen() && !socket->canReadLine() && socket->bytesAvailable() > lineLimit) {
        drop(socket, "a line longer than " + std::to_string(lineLimit) + " bytes");
    }
}

} // namespace vesk
