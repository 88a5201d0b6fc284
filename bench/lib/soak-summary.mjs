// The growth figures of a soak run, from its samples of a minute each. Memory moves in waves
// (the page's garbage collection, the allocator's free pages), so growth is the slope of a
// least-squares line through every sample from `fromMinute` on, not the difference between
// two samples that may sit on different waves.

function slopePerHour(points) {
  const n = points.length;
  const meanX = points.reduce((sum, [x]) => sum + x, 0) / n;
  const meanY = points.reduce((sum, [, y]) => sum + y, 0) / n;
  const spread = points.reduce((sum, [x]) => sum + (x - meanX) ** 2, 0);
  const together = points.reduce((sum, [x, y]) => sum + (x - meanX) * (y - meanY), 0);
  return spread === 0 ? 0 : Math.round((together / spread) * 60 * 10) / 10;
}

export function soakSummary(samples, { minutes, alertSeconds }) {
  const fromMinute = Math.min(10, Math.floor(minutes / 2));
  const settled = samples.filter((sample) => sample.minute >= fromMinute);
  const first = settled[0];
  const last = settled[settled.length - 1];
  const names = Object.keys(last.privateByName ?? {});
  return {
    kind: 'summary',
    minutes: last.minute,
    alertSeconds,
    fromMinute,
    pssGrowthMiBPerHour: slopePerHour(settled.map((s) => [s.minute, s.pssMiB])),
    privateGrowthMiBPerHour: slopePerHour(settled.map((s) => [s.minute, s.privateMiB])),
    privateGrowthByName: Object.fromEntries(names.map((name) => [name,
      slopePerHour(settled.map((s) => [s.minute, s.privateByName?.[name] ?? 0]))])),
    descriptorGrowth: last.descriptors - first.descriptors,
    registryMax: Math.max(...samples.map((sample) => sample.registry)),
    alertsRaised: last.alertsRaised,
    notificationsShown: last.notifications,
  };
}
