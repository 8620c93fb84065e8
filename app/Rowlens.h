#pragma once
// The program body: start-up checks, the single-instance hand-off, the main
// window and the message loop. Returns the process's exit status.
int RunRowlens(int argc, char** argv);
