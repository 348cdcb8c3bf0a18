#pragma once

#include "core/foundation/Paths.h"

#include <QByteArrayList>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace vesk {

// One app per person. The first launch listens on a local socket in a folder only its owner can
// enter; a later launch hands its requests over that socket and ends. Requests are lines:
// "show-setup" or "open <address>". A lock file beside the socket decides which launch is first,
// so two at once cannot both be.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Role {
        // This launch listens for later ones.
        first,
        // Another launch of this person listens: hand it the requests and end.
        later,
        // The folder is not safe (or listening failed): run on alone, without listening.
        alone,
    };

    static constexpr qsizetype lineLimit = 4096;
    static constexpr int linesPerConnection = 8;
    static constexpr int connectionTimeoutMs = 2000;
    // Later launches served at once; more wait to be taken until one of these ends.
    static constexpr int servedAtOnce = 16;
    // How long taking connections rests after the system refused one for want of resources.
    static constexpr int restMs = 250;

    // The person's runtime folder's "vesk-for-mac", else "instance" in the support folder.
    static std::filesystem::path folderFor(const std::optional<std::filesystem::path>& runtime,
                                           const Paths& paths);
    // Makes the folder when missing (0700) and checks it without following a link: a folder,
    // owned by this user, mode 0700. The sentence why it is refused; none when it is fine.
    static std::optional<std::string> checkFolder(const std::filesystem::path& folder);
    // The lines a later launch sends for its arguments (its program left out): "show-setup"
    // without arguments, else "open <argument>" for each.
    static QByteArrayList requestLines(const QStringList& arguments);

    // `log` receives the lines worth keeping in the app's log.
    SingleInstance(std::filesystem::path folder, std::function<void(const std::string&)> log,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides this launch's role; as the first it listens from now on.
    Role claim();
    // As a later launch: hands the lines to the first. False when it could not be reached.
    bool send(const QByteArrayList& lines, int timeoutMs = 5000);

    QString socketPath() const;
    // Whether it still takes connections from later launches.
    bool listening() const { return listener_ >= 0; }
    // Connections from later launches being served now.
    int serving() const { return serving_; }

Q_SIGNALS:
    void showSetup();
    void openLink(const QString& address);

private:
    bool listen();
    void takeConnections();
    void rest();
    // Whether a connection waits to be taken.
    bool waiting() const;
    void serve(QLocalSocket* socket);
    void readLines(QLocalSocket* socket);
    void drop(QLocalSocket* socket, const std::string& why);
    // A dropped request: the first of a burst is logged, the rest are counted and told in one
    // line once the burst is over.
    void noteDrop(const std::string& why);
    void endBurst();

    std::filesystem::path folder_;
    std::function<void(const std::string&)> log_;
    std::unique_ptr<QLockFile> lock_;
    int listener_ = -1;
    // Held in reserve: given up for a moment to take and close a connection when no descriptor
    // is left, so that waiting connections never pile up unanswered.
    int spare_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* resting_ = nullptr;
    int serving_ = 0;
    bool dropping_ = false;
    int droppedSince_ = 0;
    std::string lastWhy_;
};

} // namespace vesk
