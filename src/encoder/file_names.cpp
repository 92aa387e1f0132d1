#include "encoder/file_names.h"

#include "codec/line_format.h"
#include "fileutil/path_split.h"
#include "runtime/run_state.h"

std::string renamed_stem(const std::string &base) {
    const std::string &stem = run_settings.output_base;
    PathParts parts = split_path(stem);
    return parts.name.empty() && parts.ext.empty() ? stem + base : stem;
}

std::string make_long_name(const std::string &name, const std::string &ext) {
    std::string long_name = name + ext;
    if (long_name.size() > static_cast<size_t>(MAX_LONG_NAME)) {
        message("\n\aFilename of original file is too long (max 60 chars).\nTruncating \"%s\" to ",
                long_name.c_str());
        if (!ext.empty()) {
            long_name = name.substr(0, 56) + ext.substr(0, 4);
        } else {
            long_name = long_name.substr(0, MAX_LONG_NAME);
        }
        message("\"%s\"!", long_name.c_str());
    }
    // The marker bytes 0xB0 0xB1 inside the name would move the receiver's
    // header check into the name: break every such pair.
    for (size_t i = 0; i + 1 < long_name.size(); ++i) {
        if (static_cast<unsigned char>(long_name[i]) == 0xB0 &&
            static_cast<unsigned char>(long_name[i + 1]) == 0xB1) {
            long_name[i] = '_';
        }
    }
    return long_name;
}
