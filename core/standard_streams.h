#pragma once
// The three standard streams of a program, made safe to rely on before it opens anything.

namespace mardevin {

// Opens the null device onto each of standard input, output and error that is closed, as a
// service or cron may start a program. Otherwise the next file opened (an archive, a
// workbook) would take that descriptor, and what the program prints would go into it. On
// Windows the C runtime keeps those descriptors taken in any case. Called first thing in
// main, before any other file is opened; not thread-safe.
void open_closed_standard_streams();

}  // namespace mardevin
