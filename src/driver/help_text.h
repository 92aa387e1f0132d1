#pragma once
// The banner written at the start of every run and the help text written
// when no file is named. Both go to the message stream.

// "\n[KV <version> (<date>)]\n"
void write_banner();

void write_help_text();
