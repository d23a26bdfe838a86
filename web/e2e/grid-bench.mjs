// Benchmark of the waterfall grid in headless Chromium: the time of layoutWaterfall (and of the
// render-band walk) for 20,000 items, and frame times while scrolling the built page through
// 20,000 loaded items. Prints its figures.
//   node e2e/grid-bench.mjs            (on the page tests' one build of the page, which
//                                      e2e/build-page.sh makes first when it is not fresh)
//   BENCH_WIDTHS=2560                  only the window configurations of those widths
//   BENCH_FRAMES=300                   frames of each scrolling run (600 by default)
//   BENCH_BASELINE=DIR                 also scrolls an earlier build of the page (a vite build
//                                      output folder), run for run beside this one, to compare
import { execFileSync } from 'node:child_process';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { answer } from '../src/test/standInBridge.js';
import { fixtureImages, loadEverything, openPage, startSession, webDir } from './grid-harness.mjs';
import { startServer } from './server.mjs';

execFileSync('sh', [fileURLToPath(new URL('./build-page.sh', import.meta.url))], { stdio: 'inherit' });
const FRAMES = Number(process.env.BENCH_FRAMES ?? 600);

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  return { n: sorted.length, min: sorted[0], median: at(0.5), mean, p95: at(0.95), p99: at(0.99), max: sorted[sorted.length - 1] };
}

const fmt = (s) =>
  `n=${s.n} min=${s.min.toFixed(2)} median=${s.median.toFixed(2)} mean=${s.mean.toFixed(2)} p95=${s.p95.toFixed(2)} p99=${s.p99.toFixed(2)} max=${s.max.toFixed(2)} ms`;

async function layoutBench(session) {
  const page = await session.context.newPage();
  await page.goto(`${session.origin}/bench.html`);
  const cases = [
    { label: '1280 px, gap 12, min 280', width: 1280, gap: 12, min: 280 },
    { label: '2560 px, no gap, min 100', width: 2560, gap: 0, min: 100 },
  ];
  const results = await page.evaluate(async (list) => {
    const { layoutWaterfall, renderWindow } = await import('/src/grid/layout.js');
    let state = 5;
    const random = () => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state / 2147483648;
    };
    const items = Array.from({ length: 20000 }, (_, i) => ({
      path: `/library/${i}.jpg`,
      width: 200 + Math.floor(random() * 3800),
      height: 200 + Math.floor(random() * 3800),
    }));
    const out = [];
    for (const c of list) {
      for (let i = 0; i < 10; i += 1) layoutWaterfall(items, c.width, c.gap, c.min);
      const layout = [];
      let boxes;
      for (let i = 0; i < 50; i += 1) {
        const t0 = performance.now();
        boxes = layoutWaterfall(items, c.width, c.gap, c.min);
        layout.push(performance.now() - t0);
      }
      const bottom = boxes[boxes.length - 1].top;
      const band = [];
      for (let i = 0; i < 200; i += 1) {
        const y = (bottom * i) / 200;
        const t0 = performance.now();
        renderWindow(boxes, y, 1440);
        band.push(performance.now() - t0);
      }
      out.push({ label: c.label, layout, band });
    }
    return out;
  }, cases);
  await page.close();
  return results;
}

// Scrolls the page by `step` px per frame for `frames` frames from `from`, and records the frame
// intervals and the long animation frames the engine reports.
async function scrollRun(page, { from, step, frames }) {
  return page.evaluate(
    ({ from, step, frames }) =>
      new Promise((resolve) => {
        window.scrollTo(0, from);
        const long = [];
        let observer = null;
        try {
          observer = new PerformanceObserver((list) => {
            for (const e of list.getEntries()) {
              const script = e.scripts.reduce((sum, x) => sum + x.duration, 0);
              const render = e.renderStart ? e.startTime + e.duration - e.renderStart : 0;
              long.push({ duration: e.duration, script, render });
            }
          });
          observer.observe({ type: 'long-animation-frame' });
        } catch {
          observer = null;
        }
        const intervals = [];
        let last = null;
        let count = 0;
        const maxY = document.documentElement.scrollHeight - window.innerHeight;
        let direction = 1;
        const tick = (t) => {
          if (last !== null) intervals.push(t - last);
          last = t;
          if (count >= frames) {
            observer?.disconnect();
            resolve({ intervals, long, tiles: document.querySelectorAll('.image-tile').length });
            return;
          }
          count += 1;
          if (window.scrollY + step * direction > maxY || window.scrollY + step * direction < 0) direction = -direction;
          window.scrollBy(0, step * direction);
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(() => requestAnimationFrame(tick));
      }),
    { from, step, frames },
  );
}

const SCROLL_RUNS = [
  ['steady 20 px/frame, middle', 0.5, 20],
  ['fast 200 px/frame, from top', 0, 200],
  ['fling 2000 px/frame, whole list', 0, 2000],
];

// Opens the page of one build with all 20,000 items loaded.
async function loadedPage(target, viewport, preferences) {
  const opened = await openPage(target, {
    viewport,
    library: { count: 20000, seed: 5 },
    answers: { get_zelvora_preferences: answer(preferences) },
  });
  await opened.page.waitForSelector('.image-tile');
  const t0 = Date.now();
  await loadEverything(opened);
  const loadSeconds = (Date.now() - t0) / 1000;
  const total = await opened.page.evaluate(() => document.documentElement.scrollHeight);
  return { page: opened.page, loadSeconds, total };
}

// Every scrolling run on each build's page in turn (the builds take turns run by run, so that a
// change of the machine's load falls on both).
async function scrollBench(targets, viewport, preferences) {
  const pages = [];
  for (const target of targets) pages.push({ name: target.name, ...(await loadedPage(target, viewport, preferences)) });
  const runs = [];
  for (const [label, at, step] of SCROLL_RUNS) {
    for (const p of pages) {
      await p.page.bringToFront();
      const r = await scrollRun(p.page, { from: Math.round(p.total * at), step, frames: FRAMES });
      runs.push({ label, build: p.name, load: loadavg()[0], ...r });
    }
  }
  for (const p of pages) await p.page.close();
  return { pages, runs };
}

const session = await startSession({ sourceDir: join(webDir, 'src') });
const targets = [{ name: 'this build', context: session.context, origin: session.origin }];
let baselineServer = null;
if (process.env.BENCH_BASELINE) {
  baselineServer = await startServer({ distDir: process.env.BENCH_BASELINE, sourceDir: join(webDir, 'src'), imageDir: await fixtureImages() });
  targets.unshift({ name: 'baseline', context: session.context, origin: baselineServer.origin });
}
try {
  console.log(`Chromium headless, ${new Date().toISOString()}, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}, ${cpus().length} cores`);
  console.log('\nlayoutWaterfall, 20,000 items (50 runs after 10 warm-up runs)');
  for (const r of await layoutBench(session)) {
    console.log(`  ${r.label}: layout ${fmt(stats(r.layout))}`);
    console.log(`  ${r.label}: render band walk ${fmt(stats(r.band))}`);
  }
  const configs = [
    [{ width: 1280, height: 800 }, { hasGap: true, theme: 'white', minColumnWidth: 280 }],
    [{ width: 2560, height: 1440 }, { hasGap: false, theme: 'black', minColumnWidth: 100 }],
  ];
  // BENCH_WIDTHS=2560 runs only the configurations of those window widths.
  const widths = process.env.BENCH_WIDTHS?.split(',').map(Number);
  for (const [viewport, preferences] of configs.filter(([v]) => !widths || widths.includes(v.width))) {
    const result = await scrollBench(targets, viewport, preferences);
    console.log(`\nscrolling ${viewport.width}x${viewport.height}, min column ${preferences.minColumnWidth}, gap ${preferences.hasGap}:`);
    for (const p of result.pages) {
      console.log(`  ${p.name}: 20,000 items loaded in ${p.loadSeconds.toFixed(1)} s, page ${p.total} px high`);
    }
    for (const run of result.runs) {
      const s = stats(run.intervals);
      const over50 = run.intervals.filter((v) => v > 50).length;
      const who = targets.length > 1 ? `[${run.build}] ` : '';
      console.log(
        `  ${who}${run.label} (load ${run.load.toFixed(1)}): frame interval ${fmt(s)}; frames over 50 ms: ${over50} of ${run.intervals.length}; tiles in document at end: ${run.tiles}`,
      );
      if (run.long.length) {
        const d = stats(run.long.map((x) => x.duration));
        const sc = stats(run.long.map((x) => x.script));
        const re = stats(run.long.map((x) => x.render));
        console.log(
          `    long animation frames (over 50 ms of main-thread work): ${d.n}, duration median ${d.median.toFixed(1)} max ${d.max.toFixed(1)} ms; ` +
            `in them script median ${sc.median.toFixed(1)} max ${sc.max.toFixed(1)} ms, rendering (style, layout, paint) median ${re.median.toFixed(1)} max ${re.max.toFixed(1)} ms`,
        );
      } else {
        console.log('    long animation frames (over 50 ms of main-thread work): none');
      }
    }
  }
} finally {
  await session.close();
  if (baselineServer) await baselineServer.close();
}
