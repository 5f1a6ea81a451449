#pragma once
// Every thread of the program starts here, so that one rule covers a start that the system
// refuses (a process or thread limit, or no memory for a stack).
//
// The rule: a thread that only helps (a worker that compresses, inflates, writes or faults
// in memory ahead of its use) is started with try_start_thread, and where the system
// refuses it the caller does the work itself, or goes without, and nothing is reported.
// A thread that is the work itself (the window's export worker) is started with
// start_thread, whose std::system_error is then the failure that the user reads.
//
// The program's threads, and who ends each:
//  - the window's export worker (app/): detached, it ends with the export; main() does not
//    tear down what it may still use (App::running_export_workers);
//  - an export's reading thread (tradefiles/arriving_text.h): joined by its ArrivingText;
//  - mardevin-cli's reading thread (tradefiles/piece_reader.h): joined before
//    read_artlev_pieces_beside returns;
//  - the workbook thread (core/workbook_thread.h): joined by its WorkbookThread;
//  - the compression workers (xlsx/parallel_deflate.h): joined by their ParallelDeflate;
//  - a large buffer's prefault thread (tradefiles/huge_pages.h): joined by its
//    BackHalfPrefault;
//  - a JSON viewer's line scan (app/json_viewer.cc): detached, it shares what it reads;
//  - the workers that make the JSON text of `mardevin-cli json` (core/parallel_json.h):
//    joined by write_table_json_in_parallel.
//
// Tests replace the starter (ThreadStart) to make starts fail. Any thread may call these.

#include <functional>
#include <thread>

namespace mardevin {

// Starts `work` on a thread of its own, as the std::thread constructor does, and throws
// as it does (std::system_error) where the system refuses.
using ThreadStart = std::function<std::thread(std::function<void()> work)>;
std::thread start_thread(std::function<void()> work);

// Starts `work` with `start`; where the system refuses, returns a thread that is not
// joinable and leaves `work` undone, for the caller to do or to go without.
std::thread try_start_thread(const std::function<void()>& work,
                             const ThreadStart& start = start_thread);

}  // namespace mardevin
