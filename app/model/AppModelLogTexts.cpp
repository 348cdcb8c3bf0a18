// The last part of a log file, as the logs window and the support report show it.
#include "app/model/AppModel.h"

#include "core/foundation/Text.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vesk {

std::string AppModel::tail(const std::filesystem::path& file, std::int64_t bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return "No log yet.";
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0) {
        return "No log yet.";
    }
    const std::streamoff wanted = std::max<std::int64_t>(bytes, 0);
    in.seekg(length > wanted ? length - wanted : 0, std::ios::beg);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first character may have been cut in half; a cut or broken sequence reads as U+FFFD.
    return Text::decodeUtf8(std::move(text));
}

} // namespace vesk
