#!/usr/bin/env node
// Mutation check of the run controller's cancel checks: deletes each
// `check();` line of src/runController.js on its own, runs the unit tests
// against that copy and reports whether some test failed. A check whose
// deletion leaves every test green is not proven by any test, unless nothing
// is awaited between it and the check before it (or the cancellable wait's
// own look at the flag): no Stop can arrive in between, so no test can tell
// the two apart, and such a check survives by nature.
//
//   node tests/mutate-cancel-checks.mjs [test file ...]
//
// Without test files the whole unit project runs. The work happens in a
// temporary copy of the page, so the worktree is never touched. Exits 1 when
// a deletion survives.

import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const page = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const target = 'src/runController.js';
const testFiles = process.argv.slice(2);

const work = mkdtempSync(join(tmpdir(), 'mirvo-mutants-'));
for (const entry of ['src', 'tests', 'package.json', 'vite.config.js', 'vitest.config.js', 'index.html']) {
  cpSync(join(page, entry), join(work, entry), { recursive: true });
}
symlinkSync(join(page, 'node_modules'), join(work, 'node_modules'), 'dir');

function runTests() {
  const report = join(work, 'report.json');
  const vitest = join(page, 'node_modules', '.bin', 'vitest');
  const result = spawnSync(
    vitest,
    ['run', '--project', 'unit', '--reporter=json', `--outputFile=${report}`, ...testFiles],
    { cwd: work, encoding: 'utf8' },
  );
  let failed = [];
  try {
    const json = JSON.parse(readFileSync(report, 'utf8'));
    failed = json.testResults.flatMap((file) =>
      file.assertionResults.filter((t) => t.status === 'failed').map((t) => t.fullName),
    );
    if (failed.length === 0 && json.numFailedTestSuites > 0) failed = ['(a test file failed to run)'];
  } catch {
    failed = [`(no report; vitest exited ${result.status})`];
  }
  rmSync(report, { force: true });
  return { ok: result.status === 0, failed };
}

// Names a check by the nearest line of code above it.
function where(lines, index) {
  for (let i = index - 1; i >= 0; i--) {
    const text = lines[i].trim();
    if (text && !text.startsWith('//')) return text.length > 70 ? `${text.slice(0, 67)}...` : text;
  }
  return '(start of file)';
}

const original = readFileSync(join(page, target), 'utf8');
const lines = original.split('\n');
const checks = lines.flatMap((line, i) => (/^\s*check\(\);\s*$/.test(line) ? [i] : []));

let survivors = 0;
try {
  const baseline = runTests();
  if (!baseline.ok) {
    console.error('The unit tests fail without any mutation:', baseline.failed);
    process.exit(2);
  }
  console.log(`${checks.length} cancel checks in ${target}\n`);
  for (const index of checks) {
    const mutant = lines.filter((_, i) => i !== index).join('\n');
    writeFileSync(join(work, target), mutant);
    const { ok, failed } = runTests();
    if (ok) survivors += 1;
    const verdict = ok ? 'SURVIVED' : `killed by ${failed.length} test(s)`;
    console.log(`line ${String(index + 1).padStart(3)}  after  ${where(lines, index)}\n          ${verdict}`);
    for (const name of failed.slice(0, 3)) console.log(`            - ${name}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log(`\n${checks.length - survivors} of ${checks.length} deletions caught, ${survivors} survived`);
process.exit(survivors ? 1 : 0);
