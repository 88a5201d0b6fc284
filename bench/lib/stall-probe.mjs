// Reads the file of Orvex's stall probe (ORVEX_STALL_PROBE; src/platform/linux/diagnostics/
// StallProbe.h): one line per tick of its 10-ms timer that ran at least 2 ms late, "<epoch ms>
// <lateness ms> <waited ms>", the last the part of it the main thread waited for a processor.
import { existsSync, readFileSync } from 'node:fs';

// The longest the main loop was held up between `from` and `to` (epoch milliseconds): the
// largest lateness of a tick that ran in that span, less the time its thread waited for a
// processor (on a shared machine that is the machine's load, not the loop's doing); 0 when none
// was 2 ms late or more. `raw` keeps the waiting in.
export function longestStall(path, from, to, { raw = false } = {}) {
  if (!existsSync(path)) throw new Error(`the stall probe wrote nothing to ${path}`);
  let longest = 0;
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const [at, lateness, waited = 0] = line.split(' ').map(Number);
    if (at >= from && at <= to) longest = Math.max(longest, raw ? lateness : Math.max(0, lateness - waited));
  }
  return Math.round(longest * 10) / 10;
}
