#pragma once

#include <filesystem>
#include <string>

namespace vesk {

// A new mail message in the person's mail program, ready to send.
struct MailDraft {
    std::string to;
    std::string subject;
    std::string body;
    std::filesystem::path attachment;
};

// Opens a mail message for the person to send. Blocking and quick.
class MailComposer {
public:
    virtual ~MailComposer() = default;
    // False when no mail program could take the message: the caller offers the file instead.
    virtual bool compose(const MailDraft& draft) = 0;
};

} // namespace vesk
