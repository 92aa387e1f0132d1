/*
 * Resolves the tool's build path once and reuses it afterwards.
 */
#include "support/cli_runner.h"

#include "support/scratch_dir.h"

std::string cli_path() {
    static const std::string path = build_tree_path(KAVRO_CLI_PATH);
    return path;
}
