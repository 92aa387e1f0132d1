/*
 * Writes the two fixed texts of a run through message(): the banner, built from the two version
 * strings, and the command summary, kept as a table of lines. Nothing is computed or remembered
 * here. The caller must have chosen where messages go before either function is called.
 */
#include "driver/help_text.h"

#include "runtime/run_state.h"
#include "driver/version.h"

// run_command() calls this before it looks for a file name, so the banner also stands above the
// help text and above an early failure message.
void write_banner() { message("\n[KV %s (%s)]\n", KAVRO_VERSION_DESIGNATION, KAVRO_RELEASE_DATE); }

namespace {

// Each entry is one message and carries its own line end; nothing adds one later. The limits
// quoted in the text are plain words, not taken from the constants the options use, so both must
// be changed together. The 10K of the default split, for example, is 138 lines of 71 characters,
// or 9798.
const char *const HELP_ENTRIES[] = {
    "\n",
    "Commands (more exact descriptions, see manual): \n",
    "\n",
    "kavro file   <-- 'file' must not carry an extension (.kav/.p01/.cor etc.)\n",
    "  Automagic mode. KAVRO will look for the right files and try to decode\n",
    "  and correct, if possible. If a non-KAVRO file named 'file' exists, KAVRO\n",
    "  will encode it.\n",
    "\n",
    "kavro file.txt\n",
    "  Encode 'file.txt' (automatically split into 10K chunks).\n",
    "\n",
    "  Valid options for encoding:\n",
    "\n",
    "  -s 30      30 lines/part (max 512 lines/part).\n",
    "  -sp 3      3 parts of roughly equal size (max 255 parts).\n",
    "  -sb 3000   Parts of roughly 3000 bytes (max 36000).\n",
    "  -r 5-10,1  When encoding, only create part 5 through 10 and part 1.\n",
    "             Be sure to split the same way as for the first upload!\n",
    "  -t /ex     Append string '/ex' to encoded files (BBS file termination).\n",
    "  -send \"sp user@mailbox\" Add send command for BBS (-send2 = 2 line send).\n",
    "  -tb file   Get head and footlines from format file 'file' when encoding.\n",
    "             Produces ready-for-upload files. See manual.\n",
    "  -j         Join all parts into a single output file 'file.upl'.\n",
    "\n",
    "kavro file.err c:\\pr\\\n",
    "  Create correction file. Look for original unencoded file in 'c:\\pr\\'.\n",
    "  Omit path of original unencoded file, if it's in the current directory.\n",
    "\n",
    "kavro file.err file2.err -j\n",
    "  Add contents of error report 'file2.err' to error report 'file.err'.\n",
    "  If second filename is omitted, KAVRO will look for 'file.e01', 'file.e02'\n",
    // One entry of two lines.
    ("  etc and add their contents to 'file.err' (automatic multiple join).\n"
     "  Joining of err-files is necessary for producing collective cor-files.\n"),
    "\n",
    "kavro file.kmf\n",
    "  Create new error report from metafile, if it's been accidentally erased.\n",
    "\n",
    "kavro logfile -x text\n",
    "  Extract KAVRO files from 'logfile'. Only extract a file, if its name\n",
    "  contains 'text'. Omit 'text' to extract all files in 'logfile'.\n",
    "\n",
    "Other Options (not all options listed):\n",
    "\n",
    "-k    Automatically kill all obsolete files.\n",
    "-p    Use Packet line separator CR for encoded files. Should be used,\n",
    "      when uploading files to the BBS in binary mode! See manual.\n",
    "-y    Assume YES on all queries.\n",
    "\n",
    "Please read the manual for all options and the details of every mode.\n",
    "\n",
};

}  // namespace

void write_help_text() {
    // The entry is passed as an argument and not as the format, so a percent sign in the help text
    // is printed as it stands.
    for (const char *entry : HELP_ENTRIES) message("%s", entry);
}
