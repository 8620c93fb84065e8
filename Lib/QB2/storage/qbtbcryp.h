#pragma once
// Block scrambling of encrypted table files. Two fixed 4096-byte tables (one
// per ForServer value) are XORed over the block in 16-byte groups, starting
// at a table position derived from the block's file offset. Scrambling and
// unscrambling are the same operation.
#include <cstdint>

constexpr uint32_t QB_SCRAMBLE_TABLE_SIZE = 4096;

// The table for a ForServer value; built once, identical on every run.
const uint8_t* QBScrambleTable(bool forServer);
// Scrambles `length` rounded down to a multiple of 16 bytes in place;
// `offsetLow` is the low 32 bits of the block's file offset.
void QBScrambleBlock(void* block, uint32_t length, uint32_t offsetLow, bool forServer);
