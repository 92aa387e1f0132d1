#pragma once
// Deleting the part, report and correction files a restored file no longer
// needs.

#include <string>
#include <vector>

// extensions: up to six; three characters name one file, anything else is
// the prefix of a numbered series 01..ff. first_count bounds the first
// extension's series (0: 255). line_mode 0: blank line before and after,
// 1: only before, 2: only after. A file whose name differs only in letter
// case counts as the same file. Names listed in keep (paths as found) are
// spared and count as present.
void remove_obsolete_files(const std::string &base, const std::string &directory,
                           const std::vector<std::string> &extensions, int first_count,
                           int line_mode, const std::vector<std::string> &keep = {});
