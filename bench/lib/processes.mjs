// What a program costs, read from /proc: the processes it consists of, their proportional
// memory and their CPU time.
import { readFileSync, readdirSync } from 'node:fs';

// The kernel's clock ticks per second for /proc/PID/stat times (USER_HZ, 100 on Linux).
const ticksPerSecond = 100;

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name is in parentheses and may itself hold spaces and parentheses.
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return {
      pid,
      zombie: fields[0] === 'Z',
      ppid: Number(fields[1]),
      session: Number(fields[3]),
      // utime, stime, cutime, cstime: the last two hold the children it has reaped.
      cpuTicks: Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]),
    };
  } catch {
    return undefined;
  }
}

function allProcesses() {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).map(stat)
    .filter(Boolean);
}

// The program started as `root` (in a session of its own): its descendants, and whatever
// left the tree by a double fork but stayed in its session.
export function processTree(root) {
  const processes = allProcesses();
  const members = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of processes) {
      if (!members.has(p.pid) && (members.has(p.ppid) || p.session === root)) {
        members.add(p.pid);
        grew = true;
      }
    }
  }
  return processes.filter((p) => members.has(p.pid));
}

function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kilobytes = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return { pss: kilobytes('Pss'), rss: kilobytes('Rss') };
  } catch {
    return { pss: 0, rss: 0 };
  }
}

export function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// PSS and RSS of the whole tree, in MiB, with the share of each process.
export function memory(root) {
  const parts = processTree(root).map((p) => ({ pid: p.pid, name: commandName(p.pid), ...rollup(p.pid) }));
  const sum = (key) => parts.reduce((total, part) => total + part[key], 0) / 1024;
  return { pssMiB: sum('pss'), rssMiB: sum('rss'), parts };
}

// CPU seconds used so far by the whole tree, by the root process alone, and by process name.
export function cpuSeconds(root) {
  const tree = processTree(root);
  const own = tree.find((p) => p.pid === root);
  const byName = {};
  for (const p of tree) {
    const name = commandName(p.pid);
    byName[name] = (byName[name] ?? 0) + p.cpuTicks / ticksPerSecond;
  }
  return {
    tree: tree.reduce((total, p) => total + p.cpuTicks, 0) / ticksPerSecond,
    root: own ? own.cpuTicks / ticksPerSecond : 0,
    byName,
  };
}

// Ends the program and everything it started: SIGTERM, then SIGKILL for what is left.
export async function stopTree(root, { grace = 5000 } = {}) {
  const signalAll = (signal) => {
    for (const p of processTree(root)) {
      try { process.kill(p.pid, signal); } catch { /* already gone */ }
    }
  };
  const live = () => processTree(root).filter((p) => !p.zombie);
  signalAll('SIGTERM');
  const deadline = Date.now() + grace;
  while (live().length > 0 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  signalAll('SIGKILL');
  const killed = Date.now() + 10000;
  while (live().length > 0 && Date.now() < killed) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Nanoseconds each thread has run, from the scheduler's own accounting
// (/proc/PID/task/TID/schedstat): exact where the clock ticks of cpuSeconds count in 10 ms
// steps. A thread that ended during a period takes its time with it.
function runNanoseconds(pid) {
  let total = 0;
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      try {
        total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      } catch { /* the thread ended */ }
    }
  } catch { /* the process ended */ }
  return total;
}

// CPU seconds run so far, read from the scheduler: the tree, the root alone and by name.
export function runSeconds(root) {
  const byName = {};
  let tree = 0;
  let own = 0;
  for (const p of processTree(root)) {
    const seconds = runNanoseconds(p.pid) / 1e9;
    const name = commandName(p.pid);
    byName[name] = (byName[name] ?? 0) + seconds;
    tree += seconds;
    if (p.pid === root) own = seconds;
  }
  return { tree, root: own, byName };
}
