/*
 * Formats times and durations for log lines and assembles each entry from them. An entry is built
 * completely, newline included, before it goes to the writer in a single call, and its timestamp
 * is taken when the message is logged. The formatting helpers keep no state.
 */
#include "core/shared/LauncherLog.h"

#include <chrono>
#include <cstdio>
#include <ratio>

#include "core/platform/LogWriter.h"

namespace orvex {

std::string utcTimestamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::string loggedSeconds(std::chrono::nanoseconds wait) {
    using Tenths = std::chrono::duration<long long, std::deci>;
    // Rounding to whole tenths before splitting lets a carry reach the seconds: 1.96 s becomes 20
    // tenths and prints as "2.0 s".
    const auto tenths = std::chrono::round<Tenths>(wait).count();
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

void LauncherLog::log(std::string_view message) const {
    std::string line = utcTimestamp();
    line += ' ';
    line += message;
    line += '\n';
    writer_.writeLine(file_, line);
}

}  // namespace orvex
