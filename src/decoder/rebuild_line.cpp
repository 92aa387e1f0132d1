// Placeholder until this piece is written; replaced before release.
#include "decoder/rebuild_line.h"
int rebuild_line(char *, int) { return 0; }
