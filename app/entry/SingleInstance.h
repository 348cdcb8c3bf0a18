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

class QLocalServer;
class QLocalSocket;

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

Q_SIGNALS:
    void showSetup();
    void openLink(const QString& address);

private:
    void serve(QLocalSocket* socket);
    void readLines(QLocalSocket* socket);
    void drop(QLocalSocket* socket, const std::string& why);

    std::filesystem::path folder_;
    std::function<void(const std::string&)> log_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace vesk
