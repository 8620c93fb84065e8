// The message tables are read from rebuild threads while the main thread
// reports errors; first use, lookups, and code page changes may overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/qbcodepage.h"
#include "base/qbdbbase.h"
#include "base/qbllexcp.h"
#include "base/qbsrcvex.h"
#include "base/qbsrmgr.h"
#include "thread_journal.h"

namespace {

TEST(MessageTablesThreads, ConcurrentFirstUseAndLookups) {
  constexpr int kThreads = 6;
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      thread_test::SpinUntil([&] { return go.load(); }, "the start");
      for (int i = 0; i < 300; ++i) {
        // ASCII texts read the same in every code page the other thread sets.
        if (QBServerStrings().GetText(149) != "Table %s does not exist within database %s") ++wrong;
        if (ResultCodeText(0x2728) != "Table does not exist.") ++wrong;
        char buffer[8];
        if (std::string(QBDatasetErrorStrings().GetTextInto(0xD502, buffer, sizeof buffer)) != "<nil po") ++wrong;
        try {
          RaiseEngineError(QBServerStrings(), 175, {"T" + std::to_string(t)});
        } catch (...) {
          if (ConvertEngineException(std::current_exception()) != 0x3304) ++wrong;
        }
      }
    });
  }
  threads.emplace_back([&] {
    thread_test::SpinUntil([&] { return go.load(); }, "the start");
    for (int i = 0; i < 100; ++i) QBSetCodePage(i % 2 ? "utf-8" : "windows-1252");
    QBSetCodePage("windows-1252");
  });
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
