// Where a page's main thread spent its own time during a bench's work, from
// V8's sampling profiler over the page's DevTools session: the busiest
// functions, each with its time and its place in the bundle.
export async function start_profile(cdp) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
}

/** Stops the profiler and prints the `top` busiest functions under `heading`. */
export async function print_profile(cdp, heading, top = 12) {
  const { profile } = await cdp.send('Profiler.stop');
  const self = new Map();
  const by_id = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const f = by_id.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  console.log(heading);
  for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`  ${ms.toFixed(1)} ms  ${key}`);
}

/** `work()` under the profiler, its busiest functions printed under `heading`; its result. */
export async function profiled(cdp, heading, work, top) {
  await start_profile(cdp);
  const result = await work();
  await print_profile(cdp, heading, top);
  return result;
}
