/*
 * Entry point; the whole program body runs in RunRowlens.
 */
#include "Rowlens.h"

int main(int argc, char** argv) { return RunRowlens(argc, argv); }
