#include "app/entry/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    // The connections go first: their ends are counted here, which must not outlive this.
    for (QLocalSocket* socket : findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->disconnect(this);
        delete socket;
    }
    endBurst();
    delete notifier_;
    if (listener_ >= 0) {
        ::close(listener_);
        // A later launch finds nobody listening from here on.
        ::unlink(socketPath().toStdString().c_str());
    }
    if (spare_ >= 0) {
        ::close(spare_);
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
    if (!listen()) {
        lock_->unlock();
        return Role::alone;
    }
    return Role::first;
}

bool SingleInstance::listen() {
    const std::string path = (folder_ / socketName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        log_("Vesk for Mac runs without hearing from later launches: the path " + path +
             " is too long for a socket");
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        log_(std::string("Vesk for Mac runs without hearing from later launches: ") +
             std::strerror(errno));
        return false;
    }
    // A socket left by a launch that ended without removing it; the lock says none listens.
    ::unlink(path.c_str());
    // The folder admits its owner only; the socket says so too.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, SOMAXCONN) != 0) {
        const std::string why = std::strerror(errno);
        ::close(listener);
        ::unlink(path.c_str());
        log_("Vesk for Mac runs without hearing from later launches: " + why);
        return false;
    }
    listener_ = listener;
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    notifier_ = new QSocketNotifier(qintptr(listener_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SingleInstance::takeConnections);
    resting_ = new QTimer(this);
    resting_->setSingleShot(true);
    resting_->setInterval(restMs);
    connect(resting_, &QTimer::timeout, this, [this] {
        notifier_->setEnabled(true);
        takeConnections();
    });
    return true;
}

void SingleInstance::takeConnections() {
    // Whatever an accept says, the socket stays open: a later launch must always find it.
    while (listener_ >= 0) {
        if (serving_ >= servedAtOnce) {
            // The rest wait in the queue until a connection served now ends.
            notifier_->setEnabled(false);
            return;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0) {
            auto* socket = new QLocalSocket(this);
            if (!socket->setSocketDescriptor(connection)) {
                ::close(connection);
                delete socket;
                noteDrop("it could not be read");
                continue;
            }
            serve(socket);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (serving_ == 0) {
                endBurst();
            }
            return;
        }
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
            continue;
        }
        if ((error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) &&
            spare_ >= 0) {
            // No descriptor left to serve it: the reserve makes room to take the connection and
            // close it, so that the launch hears at once and the queue does not fill.
            ::close(spare_);
            const int shed = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int shedError = errno;
            if (shed >= 0) {
                ::close(shed);
            }
            spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (shed >= 0) {
                noteDrop("no file could be opened to serve it");
                if (spare_ >= 0) {
                    continue;
                }
            } else if (shedError == EAGAIN || shedError == EWOULDBLOCK) {
                // Nothing waits: an accept without a descriptor fails before it looks.
                if (serving_ == 0) {
                    endBurst();
                }
                return;
            }
        } else if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) {
            noteDrop(std::string("it could not be taken: ") + std::strerror(error));
        }
        rest();
        return;
    }
}

bool SingleInstance::waiting() const {
    pollfd listener{listener_, POLLIN, 0};
    return listener_ >= 0 && ::poll(&listener, 1, 0) > 0 && (listener.revents & POLLIN) != 0;
}

void SingleInstance::rest() {
    // The system is short of something; waiting connections are taken again in a moment.
    notifier_->setEnabled(false);
    resting_->start();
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
    ++serving_;
    // A line longer than the limit never fits: it is dropped, not gathered.
    socket->setReadBufferSize(lineLimit + 1);
    socket->setProperty(linesSeen, QVariant(0));
    connect(socket, &QObject::destroyed, this, [this] {
        --serving_;
        if (serving_ < servedAtOnce && !notifier_->isEnabled() && !resting_->isActive()) {
            notifier_->setEnabled(true);
            QTimer::singleShot(0, this, &SingleInstance::takeConnections);
        }
        if (serving_ == 0 && !waiting()) {
            endBurst();
        }
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLines(socket); });
    QTimer::singleShot(connectionTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    readLines(socket);
    // A launch that wrote and went at once has nothing more to say.
    if (socket->state() == QLocalSocket::UnconnectedState) {
        socket->deleteLater();
    }
}

void SingleInstance::drop(QLocalSocket* socket, const std::string& why) {
    noteDrop(why);
    socket->abort();
    socket->deleteLater();
}

void SingleInstance::noteDrop(const std::string& why) {
    if (!dropping_) {
        dropping_ = true;
        log_("Dropped a request from another launch: " + why);
        return;
    }
    ++droppedSince_;
    lastWhy_ = why;
}

void SingleInstance::endBurst() {
    if (droppedSince_ > 0) {
        log_("Dropped " + std::to_string(droppedSince_) + " more " +
             (droppedSince_ == 1 ? "request" : "requests") +
             " from other launches meanwhile (the last: " + lastWhy_ + ")");
    }
    dropping_ = false;
    droppedSince_ = 0;
    lastWhy_.clear();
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
            noteDrop("an unknown request");
        }
    }
    if (socket->isOpen() && !socket->canReadLine() && socket->bytesAvailable() > lineLimit) {
        drop(socket, "a line longer than " + std::to_string(lineLimit) + " bytes");
    }
}

} // namespace vesk
