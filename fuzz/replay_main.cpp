// Runs a fuzz target over every file of the directories or files named on
// the command line, once each, in name order.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {
std::vector<std::string> inputs_of(const std::string &path) {
    std::vector<std::string> files;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return files;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return files;
    }
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(path + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}
}  // namespace

int main(int argc, char **argv) {
    // Every input is read before the first run: a target may change the
    // current directory.
    std::vector<std::vector<uint8_t>> inputs;
    for (int i = 1; i < argc; i++) {
        for (const std::string &file : inputs_of(argv[i])) {
            FILE *f = fopen(file.c_str(), "rb");
            if (!f) continue;
            std::vector<uint8_t> data;
            int c;
            while ((c = getc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
            fclose(f);
            inputs.push_back(std::move(data));
        }
    }
    for (const std::vector<uint8_t> &data : inputs) LLVMFuzzerTestOneInput(data.data(), data.size());
    printf("replayed %zu inputs\n", inputs.size());
    // No input at all means a wrong corpus path, not a pass.
    return inputs.empty() ? 1 : 0;
}
