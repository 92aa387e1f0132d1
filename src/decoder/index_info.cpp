// Placeholder until this piece is written; replaced before release.
#include "decoder/index_info.h"
IndexInfo *run_index_info = nullptr;
int read_index_info(FILE *, IndexInfo &) { return 1; }
int write_index_info(FILE *, IndexInfo &, IndexPass) { return 0; }
