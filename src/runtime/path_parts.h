#pragma once
// A file name split into its four parts. The split itself is done by
// fileutil/path_split.h; the record lives here because the run keeps one
// process-wide instance (path_parts) of the current file's name.

#include <string>

struct PathParts {
    std::string drive;  // "X:" on systems with drive letters, else empty
    std::string dir;    // ends with a separator when not empty
    std::string name;   // without extension
    std::string ext;    // with its leading dot; empty when there is none
};
