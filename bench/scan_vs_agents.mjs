#!/usr/bin/env node
// What the diagnostics dump costs beside what Claude Code's own listing costs, on the same profile: one
// interactive and one background session of the real Claude Code (tests/peers harness, offline against its
// model server), then the same with a heavy history beside them (5,000 transcripts older than a week in 200
// project folders, 200 transcripts of the last days of 200 KiB each). `glimmerdeck --scan` and
// `claude agents --json` run alternately, each its CPU time (user + system, its children included) taken;
// printed are the medians and their ratio, dump over listing.
//
//   node bench/scan_vs_agents.mjs [--program build/linux/src/glimmerdeck] [--rounds 15]
//
// Exits 77 when the agents are not installed (scripts/setup installs them).

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as peers from '../tests/peers/peers.mjs';
import { option } from './options.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..');
const CLAUDE = path.join(ROOT, 'tests', 'peers', 'node_modules', '.bin', 'claude');


const program = path.resolve(option('--program', path.join(ROOT, 'build', 'linux', 'src', 'glimmerdeck')));
const rounds = Number(option('--rounds', '15'));

// The CPU seconds of one run of `argv`, from the shell's own account of its children.
function cpu_seconds(argv, env, cwd) {
  const result = spawnSync('bash', ['-c', '"$@" >/dev/null 2>&1; status=$?; times; exit $status', 'bash', ...argv], {
    env, cwd, encoding: 'utf8',
  });
  if (result.status !== 0) throw new Error(`${argv.join(' ')} ended with ${result.status}: ${result.stderr}`);
  // `times` prints the shell's own user and system time, then its children's: "0m0.152s 0m0.031s".
  const children = result.stdout.trim().split('\n').pop();
  const parts = [...children.matchAll(/(\d+)m([\d.]+)s/g)].map((m) => Number(m[1]) * 60 + Number(m[2]));
  if (parts.length !== 2) throw new Error(`unexpected times output: ${result.stdout}`);
  return parts[0] + parts[1];
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function compare(label, scenario) {
  const env = {
    PATH: `${path.dirname(CLAUDE)}:${path.dirname(process.execPath)}:/usr/local/bin:/usr/bin:/bin`,
    HOME: scenario.home,
    LANG: 'C.UTF-8',
    ANTHROPIC_BASE_URL: scenario.baseUrl,
    ANTHROPIC_API_KEY: scenario.apiKey,
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    DISABLE_AUTOUPDATER: '1',
  };
  const scan = [];
  const agents = [];
  for (let i = 0; i < rounds; i++) {
    scan.push(cpu_seconds([program, '--scan'], env, scenario.work));
    agents.push(cpu_seconds([CLAUDE, 'agents', '--json'], env, scenario.work));
  }
  const s = median(scan);
  const a = median(agents);
  console.log(`${label}: --scan ${(s * 1000).toFixed(1)} ms CPU, claude agents --json ${(a * 1000).toFixed(1)} ms CPU ` +
              `(medians of ${rounds}), ratio ${(s / a).toFixed(3)}`);
}

function write_aged(file, body, age_seconds) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, body);
  const t = new Date(Date.now() - age_seconds * 1000);
  fs.utimesSync(file, t, t);
}

// Message lines as Claude Code writes them, `bytes` long in all.
function transcript(bytes, when) {
  const line = JSON.stringify({ type: 'assistant', timestamp: when.toISOString(),
                                message: { role: 'assistant', content: [{ type: 'text', text: 'x'.repeat(900) }] } }) + '\n';
  return line.repeat(Math.max(1, Math.ceil(bytes / line.length)));
}

function add_heavy_history(home) {
  const projects = path.join(home, '.claude', 'projects');
  const day = 86_400;
  for (let i = 0; i < 5_000; i++) {
    const age = 8 * day + (i % 300) * 3_600;
    write_aged(path.join(projects, `-work-history${i % 200}`, `old-${i}.jsonl`),
               transcript(2_000, new Date(Date.now() - age * 1000)), age);
  }
  for (let i = 0; i < 200; i++) {
    const age = 7 * 3_600 + (i % 100) * 3_600;
    write_aged(path.join(projects, `-work-history${i}`, `recent-${i}.jsonl`),
               transcript(200 * 1024, new Date(Date.now() - age * 1000)), age);
  }
}

async function main() {
  if (!fs.existsSync(CLAUDE)) {
    console.error(`${CLAUDE} is missing: the agents are not installed (run scripts/setup)`);
    process.exit(77);
  }
  if (!fs.existsSync(program)) {
    console.error(`${program} is missing: build the Linux program first`);
    process.exit(1);
  }
  const scenario = await peers.start({ owner: process.pid, ttl: 1800 });
  try {
    await peers.queue_replies(scenario, [{ text: 'Background job done.' }]);
    await peers.bg(scenario, { name: 'bench-bg', prompt: 'Say done' });
    await peers.claude(scenario, { name: 'bench-live' });
    compare('two sessions', scenario);
    add_heavy_history(scenario.home);
    compare('two sessions and a heavy history', scenario);
  } finally {
    const report = await peers.stop(scenario);
    if (report.left.length) console.error(`left running: ${report.left.join(' ')}`);
  }
}

main().catch((e) => {
  console.error(e.message || e);
  process.exit(1);
});
